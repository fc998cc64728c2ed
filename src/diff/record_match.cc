/*
 * Finds, for the records of a newer payload body, older records that hold the same bytes, either
 * whole or in their chunks fields alone. Both matches run in two parallel passes: the first enters
 * the old side in a hash table and hashes the new side, the second looks the new hashes up. The
 * lookups need the finished table, so the passes can't be merged. The chunks match takes the whole
 * match's result and skips the records already paired there.
 */
#include "diff/record_match.h"

#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

#include "diff/entry_blocks.h"
#include "diff/key_table.h"
#include "pipeline/parallel.h"

namespace {

std::string_view Bytes(const PayloadRecords& records, size_t record) {
  return {reinterpret_cast<const char*>(records.body + records.starts[record]),
          records.End(record) - records.starts[record]};
}

// A BodyRange counts from the start of the body, not from the start of its record.
std::string_view Bytes(const PayloadRecords& records, BodyRange range) {
  return {reinterpret_cast<const char*>(records.body + range.begin), size_t{range.end} - range.begin};
}

std::optional<BodyRange> ChunksOf(const PayloadRecords& records, size_t record) {
  return ChunkFieldsOf(records.body, records.starts[record], records.End(record));
}

}  // namespace

std::vector<uint32_t> MatchRecords(const PayloadRecords& old_records, const PayloadRecords& new_records) {
  // Records go in blocks as the comparison's entries do: a record is an entry.
  const size_t old_blocks = BlockCount(old_records.count()), new_blocks = BlockCount(new_records.count());
  const unsigned threads = ThreadsFor(old_records.count() + new_records.count(), MinEntriesPerThread, UINT_MAX);
  // Each old record adds at most one word, so their count bounds what the table must hold.
  KeyTable table(old_records.count());
  std::vector<uint64_t> new_hashes(new_records.count());
  // OLD's records into the table, one word for each distinct content; NEW's hashed meanwhile.
  ParallelFor(threads, old_blocks + new_blocks, [&](size_t task) {
    // Old blocks take the first task numbers: with 3 old and 2 new blocks, tasks 0 to 2 fill the
    // table and tasks 3 and 4 hash new blocks 0 and 1. Each task writes only its own block's
    // hashes, so they need no lock.
    if (task >= old_blocks) {
      const EntryRange range = BlockRange(task - old_blocks, new_records.count());
      for (size_t record = range.begin; record < range.end; ++record)
        new_hashes[record] = HashLongBytes(Bytes(new_records, record));
      return;
    }
    const EntryRange range = BlockRange(task, old_records.count());
    for (size_t record = range.begin; record < range.end; ++record) {
      const std::string_view bytes = Bytes(old_records, record);
      // Different contents can share a hash, so the bytes decide. The word's CallerBits give the
      // number of the record that entered it, from which its bytes are found again.
      table.FindOrAdd(HashLongBytes(bytes), record, [&](uint64_t word) {
        return Bytes(old_records, word & KeyTable::CallerBits) == bytes;
      });
    }
  });
  std::vector<uint32_t> old_of_new(new_records.count(), NoEntry);
  ParallelFor(threads, new_blocks, [&](size_t block) {
    const EntryRange range = BlockRange(block, new_records.count());
    for (size_t record = range.begin; record < range.end; ++record) {
      const std::string_view bytes = Bytes(new_records, record);
      const size_t slot = table.Find(new_hashes[record], [&](uint64_t word) {
        return Bytes(old_records, word & KeyTable::CallerBits) == bytes;
      });
      // Without a slot the entry keeps its initial NoEntry, which has the caller decode the
      // record.
      if (slot != SIZE_MAX)
        old_of_new[record] =
            static_cast<uint32_t>(table.Word(slot).load(std::memory_order_relaxed) & KeyTable::CallerBits);
    }
  });
  return old_of_new;
}

ChunkFieldsMatch MatchChunkFields(const PayloadRecords& old_records, const PayloadRecords& new_records,
                                  const std::vector<uint32_t>& same, unsigned threads) {
  const size_t old_blocks = BlockCount(old_records.count()), new_blocks = BlockCount(new_records.count());
  KeyTable table(old_records.count());
  // An OLD record's stretch is found again where a hash matches: no table of them, which for
  // a body of many small records would take more memory than their few chunks.
  auto same_as_old = [&](std::string_view bytes) {
    // `bytes` is captured by value because the returned lambda outlives the parameter; the view
    // itself points into a body, which stays in place.
    return [&old_records, bytes](uint64_t word) {
      const std::optional<BodyRange> chunks = ChunksOf(old_records, word & KeyTable::CallerBits);
      return chunks && Bytes(old_records, *chunks) == bytes;
    };
  };
  ChunkFieldsMatch match{std::vector<uint32_t>(new_records.count(), NoEntry),
                         std::vector<BodyRange>(new_records.count())};
  std::vector<uint64_t> new_hashes(new_records.count());
  // OLD's chunks into the table, a word for each distinct stretch; those of NEW's records
  // without a match found and hashed meanwhile.
  ParallelFor(threads, old_blocks + new_blocks, [&](size_t task) {
    if (task >= old_blocks) {
      const EntryRange range = BlockRange(task - old_blocks, new_records.count());
      for (size_t record = range.begin; record < range.end; ++record) {
        // A record skipped here or below keeps an empty range, which is how the second pass knows
        // to leave its unset hash alone.
        if (same[record] != NoEntry) continue;
        const std::optional<BodyRange> chunks = ChunksOf(new_records, record);
        if (!chunks) continue;
        match.chunks[record] = *chunks;
        new_hashes[record] = HashLongBytes(Bytes(new_records, *chunks));
      }
      return;
    }
    const EntryRange range = BlockRange(task, old_records.count());
    for (size_t record = range.begin; record < range.end; ++record) {
      const std::optional<BodyRange> chunks = ChunksOf(old_records, record);
      if (!chunks) continue;
      const std::string_view bytes = Bytes(old_records, *chunks);
      table.FindOrAdd(HashLongBytes(bytes), record, same_as_old(bytes));
    }
  });
  ParallelFor(threads, new_blocks, [&](size_t block) {
    const EntryRange range = BlockRange(block, new_records.count());
    for (size_t record = range.begin; record < range.end; ++record) {
      if (match.chunks[record].empty()) continue;
      const std::string_view bytes = Bytes(new_records, match.chunks[record]);
      const size_t slot = table.Find(new_hashes[record], same_as_old(bytes));
      if (slot == SIZE_MAX) {
        // The range must go when no twin is found: the caller's decode leaves out the chunks of a
        // record with a range, and without a twin nothing would put them back.
        match.chunks[record] = {};
        continue;
      }
      match.old_record[record] =
          static_cast<uint32_t>(table.Word(slot).load(std::memory_order_relaxed) & KeyTable::CallerBits);
    }
  });
  return match;
}
