#include "diff/chunk_cost.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <string_view>

#include "diff/entry_blocks.h"
#include "diff/entry_prefetch.h"
#include "diff/shared_chunks.h"
#include "manifest/manifest_format.h"

namespace {

// The caller's bits of a SHA-1's word in the table: the number of a chunk that has it and a
// flag. A word holds an OLD chunk's number unless OLD has no chunk with that SHA-1: it then
// holds FromNew and the number of NEW's first chunk with it.
constexpr uint64_t NumberBits = (uint64_t{1} << 29) - 1;
constexpr uint64_t FromNew = uint64_t{1} << 30;
// Every chunk takes at least two bytes of a payload body (its field's tag and length).
static_assert(MaxSectionBodySize / 2 <= NumberBits, "a chunk's number must fit its bits");

// An OLD chunk's owner word: the number of the chunk that owns its SHA-1, and on the owner's own
// word, the mark that NEW has the SHA-1 too.
constexpr uint32_t ReusedMark = uint32_t{1} << 31;
constexpr uint32_t OwnerNumber = ReusedMark - 1;

// How many chunks a pass reads ahead of the one it puts in the table, whose slot it prefetched
// then: the table's words are where a pass waits.
constexpr size_t Ahead = 16;

size_t Entries(const ContentManifestPayload& payload) { return static_cast<size_t>(payload.mappings_size()); }

}  // namespace

ChunkCounter::Side::Side(const ContentManifestPayload& payload)
    : payload(payload), first(BlockCount(Entries(payload)) + 1, 0), entry_first(Entries(payload)) {}

size_t ChunkCounter::Side::Count(size_t block, const std::vector<uint32_t>* shared) {
  const EntryRange range = BlockRange(block, Entries(payload));
  size_t count = 0, own = 0;
  for (size_t entry = range.begin; entry < range.end; ++entry) {
    PrefetchEntryMessage(payload, entry, range.end);
    entry_first[entry] = static_cast<uint32_t>(count);  // within the block, until Number
    const auto chunks = static_cast<size_t>(payload.mappings(static_cast<int>(entry)).chunks_size());
    count += chunks;
    if (shared == nullptr || shared->empty() || (*shared)[entry] == NoEntry) own += chunks;
  }
  first[block + 1] = count;
  return own;
}

void ChunkCounter::Side::Number() {
  std::partial_sum(first.begin(), first.end(), first.begin());
  for (size_t block = 0; block + 1 < first.size(); ++block) {
    const EntryRange range = BlockRange(block, Entries(payload));
    for (size_t entry = range.begin; entry < range.end; ++entry) entry_first[entry] += static_cast<uint32_t>(first[block]);
  }
  storage = LargeBlock(std::max<size_t>(1, count()) * sizeof(const Chunk*));
  chunks = reinterpret_cast<const Chunk**>(storage.data());
}

ChunkCounter::ChunkCounter(const ContentManifestPayload& old_payload, const ContentManifestPayload& new_payload,
                           const std::vector<uint32_t>& shared)
    : old_(old_payload),
      new_(new_payload),
      shared_(shared),
      new_own_(new_.first.size() - 1, 0),
      parts_(new_.first.size() - 1) {}

void ChunkCounter::Number() {
  old_.Number();
  new_.Number();
  // Distinct SHA-1s: at most OLD's chunks and those of NEW's that are no chunk of OLD's.
  table_.emplace(old_.count() + std::accumulate(new_own_.begin(), new_own_.end(), size_t{0}));
  const size_t old_count = std::max<size_t>(1, old_.count());
  owner_storage_ = LargeBlock(old_count * sizeof(uint32_t));
  owner_ = reinterpret_cast<uint32_t*>(owner_storage_.data());
}

void ChunkCounter::MarkReused(uint32_t number) {
  // The owner's own word holds the mark: its number bits never change once AddOld wrote
  // them, and the mark lands in memory that AddOld has already faulted in.
  const uint32_t owner_number = std::atomic_ref<uint32_t>(owner_[number]).load(std::memory_order_relaxed) & OwnerNumber;
  std::atomic_ref<uint32_t> owner(owner_[owner_number]);
  if ((owner.load(std::memory_order_relaxed) & ReusedMark) == 0) owner.fetch_or(ReusedMark, std::memory_order_relaxed);
}

std::string_view ChunkCounter::ShaOf(uint64_t word) const {
  const Side& side = word & FromNew ? new_ : old_;
  return side.chunks[word & NumberBits]->sha();
}

namespace {

// A chunk on its way to the table.
struct Pending {
  const ContentManifestPayload_FileMapping_ChunkData* chunk;
  uint64_t hash;
  uint32_t number;
};

// Calls visit(pending) for each chunk of the entries of `range` for which
// needs_table(entry, position, chunk) is true, in stored order, Ahead chunks after it
// prefetched the chunk's slot; records each chunk's number in `chunks` on the way. Calls
// on_entry(entry), when given, before it reads the entry's chunks, and skips the chunks of
// the entries for which handled(entry) is true.
template <typename Handled, typename NeedsTable, typename Visit>
void ForEachChunk(const ContentManifestPayload& payload, EntryRange range, const std::vector<uint32_t>& entry_first,
                  const ContentManifestPayload_FileMapping_ChunkData** chunks, const KeyTable& table,
                  const std::function<void(size_t)>& on_entry, const Handled& handled, const NeedsTable& needs_table,
                  const Visit& visit) {
  Pending ring[Ahead];
  size_t taken = 0, done = 0;
  for (size_t entry = range.begin; entry < range.end; ++entry) {
    PrefetchEntryMessage(payload, entry, range.end);
    if (on_entry) on_entry(entry);
    if (handled(entry)) continue;
    const auto& entry_chunks = payload.mappings(static_cast<int>(entry)).chunks();
    uint32_t number = entry_first[entry];
    for (int position = 0; position < entry_chunks.size(); ++position, ++number) {
      const auto& chunk = entry_chunks[position];
      chunks[number] = &chunk;
      if (!needs_table(entry, position, chunk)) continue;
      const uint64_t hash = HashBytes(chunk.sha());
      table.PrefetchToWrite(hash);
      if (taken - done == Ahead) visit(ring[done++ % Ahead]);
      ring[taken++ % Ahead] = {&chunk, hash, number};
    }
  }
  while (done < taken) visit(ring[done++ % Ahead]);
}

}  // namespace

void ChunkCounter::AddOld(size_t block) {
  KeyTable& table = *table_;
  // A chunk's number is recorded before the chunk can be published in the table: a thread
  // that finds a word may read the chunk it names.
  ForEachChunk(
      old_.payload, BlockRange(block, Entries(old_.payload)), old_.entry_first, old_.chunks, table, nullptr,
      [](size_t) { return false; }, [](size_t, int, const Chunk&) { return true; },
      [&](const Pending& chunk) {
        const std::string_view sha = chunk.chunk->sha();
        const KeyTable::Slot slot =
            table.FindOrAdd(chunk.hash, chunk.number, [&](uint64_t word) { return ShaOf(word) == sha; });
        owner_[chunk.number] = static_cast<uint32_t>(slot.word & NumberBits);
      });
}

void ChunkCounter::AddNew(size_t block, const std::vector<uint32_t>& old_of_new,
                          const std::function<void(size_t)>& on_entry) {
  KeyTable& table = *table_;
  ChunkCost& part = parts_[block];
  // An entry that holds its match's chunk messages (the pair's load shares them, or the whole
  // entry) has OLD's chunks: their SHA-1s are all reused, and none is read.
  auto handled = [&](size_t entry) {
    const uint32_t old_entry = old_of_new[entry];
    if (old_entry == NoEntry) return false;
    const auto& new_mapping = new_.payload.mappings(static_cast<int>(entry));
    if (!SameChunkMessages(old_.payload.mappings(static_cast<int>(old_entry)), new_mapping)) return false;
    const uint32_t first = old_.entry_first[old_entry];
    const int count = new_mapping.chunks_size();
    for (uint32_t position = 0; position < static_cast<uint32_t>(count); ++position) MarkReused(first + position);
    return true;
  };
  // Most chunks of another matched entry have the SHA-1 of the chunk at the same place in its
  // OLD entry: those need no look in the table.
  auto needs_table = [&](size_t entry, int position, const Chunk& chunk) {
    const uint32_t old_entry = old_of_new[entry];
    if (old_entry == NoEntry) return true;
    const auto& old_chunks = old_.payload.mappings(static_cast<int>(old_entry)).chunks();
    if (position >= old_chunks.size() || old_chunks[position].sha() != chunk.sha()) return true;
    MarkReused(old_.entry_first[old_entry] + static_cast<uint32_t>(position));
    return false;
  };
  ForEachChunk(
      new_.payload, BlockRange(block, Entries(new_.payload)), new_.entry_first, new_.chunks, table, on_entry,
      handled, needs_table, [&](const Pending& chunk) {
        const std::string_view sha = chunk.chunk->sha();
        const KeyTable::Slot slot =
            table.FindOrAdd(chunk.hash, FromNew | chunk.number, [&](uint64_t word) { return ShaOf(word) == sha; });
        if (slot.added) {
          ++part.fetch;
          part.fetch_bytes += chunk.chunk->cb_original();
          part.fetch_bytes_compressed += chunk.chunk->cb_compressed();
          return;
        }
        uint64_t found = slot.word;
        if (!(found & FromNew)) return MarkReused(static_cast<uint32_t>(found & NumberBits));
        // Blocks run in any order: the word keeps the lowest number, the first occurrence,
        // and the sums trade the sizes of the chunk it named for this one's.
        std::atomic_ref<uint64_t> word = table.Word(slot.slot);
        while ((found & NumberBits) > chunk.number) {
          if (word.compare_exchange_weak(found, (found & ~NumberBits) | chunk.number, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
            const Chunk& replaced = *new_.chunks[found & NumberBits];
            part.fetch_bytes += chunk.chunk->cb_original() - uint64_t{replaced.cb_original()};
            part.fetch_bytes_compressed += chunk.chunk->cb_compressed() - uint64_t{replaced.cb_compressed()};
            break;
          }
        }
      });
}

ChunkCost ChunkCounter::Cost() const {
  // Each part may hold a negative share of the sums (a size traded for a smaller one), taken
  // modulo 2^64: the totals come out right.
  ChunkCost cost;
  for (const ChunkCost& part : parts_) {
    cost.fetch += part.fetch;
    cost.fetch_bytes += part.fetch_bytes;
    cost.fetch_bytes_compressed += part.fetch_bytes_compressed;
  }
  // One mark per distinct SHA-1 of OLD, at the number its word holds.
  cost.reused = static_cast<uint64_t>(
      std::count_if(owner_, owner_ + old_.count(), [](uint32_t owner) { return (owner & ReusedMark) != 0; }));
  return cost;
}
