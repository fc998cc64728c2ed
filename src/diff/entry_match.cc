#include "diff/entry_match.h"

#include <string_view>

#include "diff/entry_blocks.h"
#include "diff/entry_prefetch.h"
#include "manifest/manifest_format.h"

namespace {

// Every entry takes at least two bytes of a payload body (its field's tag and length).
static_assert(MaxSectionBodySize / 2 < KeyTable::CallerBits, "an entry's number must fit the table's bits");

size_t Entries(const ContentManifestPayload& payload) { return static_cast<size_t>(payload.mappings_size()); }

std::string_view NameOf(const ContentManifestPayload& payload, size_t entry) {
  return payload.mappings(static_cast<int>(entry)).filename();
}

}  // namespace

NameMatcher::NameMatcher(const ContentManifestPayload& old_payload, const ContentManifestPayload& new_payload,
                         const std::vector<uint32_t>& shared)
    : old_payload_(old_payload),
      new_payload_(new_payload),
      shared_(shared),
      names_(Entries(old_payload)),
      old_slot_(Entries(old_payload)),
      new_hash_(Entries(new_payload)),
      new_slot_(Entries(new_payload)) {}

void NameMatcher::AddOld(size_t block) {
  const EntryRange range = BlockRange(block, Entries(old_payload_));
  for (size_t entry = range.begin; entry < range.end; ++entry) {
    PrefetchEntries(old_payload_, entry, range.end);
    const std::string_view name = NameOf(old_payload_, entry);
    const KeyTable::Slot slot = names_.FindOrAdd(HashBytes(name), entry, [&](uint64_t word) {
      return NameOf(old_payload_, word & KeyTable::CallerBits) == name;
    });
    old_slot_[entry] = static_cast<uint32_t>(slot.slot);
  }
}

void NameMatcher::HashNew(size_t block) {
  const EntryRange range = BlockRange(block, Entries(new_payload_));
  for (size_t entry = range.begin; entry < range.end; ++entry) {
    bool chunks_only = false;
    if (SharedWith(entry, chunks_only) != NoEntry) continue;  // FindNew looks at its OLD twin first
    PrefetchEntries(new_payload_, entry, range.end);
    new_hash_[entry] = HashBytes(NameOf(new_payload_, entry));
  }
}

void NameMatcher::FindNew(size_t block) {
  // The table's slots are prefetched a few entries ahead: looking is waiting for them.
  constexpr size_t Ahead = 8;
  const EntryRange range = BlockRange(block, Entries(new_payload_));
  for (size_t entry = range.begin; entry < range.end && entry < range.begin + Ahead; ++entry)
    names_.Prefetch(new_hash_[entry]);
  for (size_t entry = range.begin; entry < range.end; ++entry) {
    bool chunks_only = false;
    const uint32_t twin = SharedWith(entry, chunks_only);
    if (twin != NoEntry && !chunks_only) {
      // The same message as an OLD entry: the same name, so that entry's slot.
      new_slot_[entry] = old_slot_[twin];
      continue;
    }
    PrefetchEntries(new_payload_, entry, range.end);
    if (chunks_only) {
      // An entry with an OLD entry's chunks most often has its name too (its flags changed).
      PrefetchTwinNames(entry, range.end);
      if (NameOf(new_payload_, entry) == NameOf(old_payload_, twin)) {
        new_slot_[entry] = old_slot_[twin];
        continue;
      }
    }
    if (entry + Ahead < range.end) names_.Prefetch(new_hash_[entry + Ahead]);
    const std::string_view name = NameOf(new_payload_, entry);
    if (twin != NoEntry) new_hash_[entry] = HashBytes(name);  // HashNew left it to this pass
    const size_t slot = names_.Find(new_hash_[entry], [&](uint64_t word) {
      return NameOf(old_payload_, word & KeyTable::CallerBits) == name;
    });
    new_slot_[entry] = slot == SIZE_MAX ? NoEntry : static_cast<uint32_t>(slot);
  }
}

void NameMatcher::PrefetchTwinNames(size_t entry, size_t end) const {
  // As PrefetchEntries, a link of each chain a step, for the OLD twins of entries ahead.
  constexpr size_t Message = 12, NameObject = 8, NameBytes = 4;
  const auto& mappings = old_payload_.mappings();
  bool chunks_only = false;
  uint32_t twin = 0;
  if (entry + Message < end && (twin = SharedWith(entry + Message, chunks_only)) != NoEntry && chunks_only)
    __builtin_prefetch(&mappings.Get(static_cast<int>(twin)));
  if (entry + NameObject < end && (twin = SharedWith(entry + NameObject, chunks_only)) != NoEntry && chunks_only)
    __builtin_prefetch(&mappings.Get(static_cast<int>(twin)).filename());
  if (entry + NameBytes < end && (twin = SharedWith(entry + NameBytes, chunks_only)) != NoEntry && chunks_only)
    __builtin_prefetch(mappings.Get(static_cast<int>(twin)).filename().data());
}

EntryMatch NameMatcher::Match() const {
  const size_t old_count = Entries(old_payload_), new_count = Entries(new_payload_);
  // In stored order, each name's OLD entries in a chain; then NEW's entries take them from its
  // head, one each.
  std::vector<uint32_t> head(names_.slots(), NoEntry), tail(names_.slots(), NoEntry);
  std::vector<uint32_t> next(old_count, NoEntry);
  for (uint32_t entry = 0; entry < old_count; ++entry) {
    const uint32_t slot = old_slot_[entry];
    (head[slot] == NoEntry ? head[slot] : next[tail[slot]]) = entry;
    tail[slot] = entry;
  }
  EntryMatch match;
  match.old_of_new.assign(new_count, NoEntry);
  std::vector<bool> matched(old_count, false);
  for (size_t entry = 0; entry < new_count; ++entry) {
    const uint32_t slot = new_slot_[entry];
    if (slot == NoEntry || head[slot] == NoEntry) continue;
    const uint32_t old_entry = head[slot];
    head[slot] = next[old_entry];
    match.old_of_new[entry] = old_entry;
    matched[old_entry] = true;
  }
  for (uint32_t entry = 0; entry < old_count; ++entry)
    if (!matched[entry]) match.removed.push_back(entry);
  return match;
}
