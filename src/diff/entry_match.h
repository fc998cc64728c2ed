#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "content_manifest.pb.h"
#include "diff/shared_chunks.h"
#include "diff/key_table.h"

// Which entry of OLD each entry of NEW stands for. Entries match by their stored name bytes,
// exactly (encrypted names too, as stored); when a name occurs several times, its k-th
// occurrence in OLD matches its k-th in NEW.
struct EntryMatch {
  std::vector<uint32_t> old_of_new;  // per NEW entry: its OLD entry, or NoEntry
  std::vector<uint32_t> removed;     // the OLD entries that no NEW entry matches, in stored order
};

// Finds the EntryMatch in three steps, the first two in blocks of entries (EntryRange) that
// may run on several threads at once, each step after the one before has finished:
//   1. AddOld and HashNew, for every block of OLD and NEW;
//   2. FindNew, for every block of NEW;
//   3. Match.
class NameMatcher {
 public:
  // `shared`: as CompareManifests takes it.
  NameMatcher(const ContentManifestPayload& old_payload, const ContentManifestPayload& new_payload,
              const std::vector<uint32_t>& shared);
  NameMatcher(const NameMatcher&) = delete;
  NameMatcher& operator=(const NameMatcher&) = delete;

  void AddOld(size_t block);
  void HashNew(size_t block);
  void FindNew(size_t block);
  EntryMatch Match() const;

 private:
  // The OLD entry whose message NEW's `entry` is, or whose chunk messages it holds
  // (`chunks_only`), or NoEntry.
  uint32_t SharedWith(size_t entry, bool& chunks_only) const {
    const uint32_t shared = shared_.empty() ? NoEntry : shared_[entry];
    chunks_only = shared != NoEntry && (shared & SharedChunksOnly) != 0;
    return shared == NoEntry ? shared : shared & ~SharedChunksOnly;
  }
  // Starts loading the names of the OLD twins of the entries a few ahead of `entry`, those
  // that hold only their twins' chunks.
  void PrefetchTwinNames(size_t entry, size_t end) const;

  const ContentManifestPayload& old_payload_;
  const ContentManifestPayload& new_payload_;
  const std::vector<uint32_t>& shared_;
  // Each distinct name of OLD has a slot, whose caller's bits give an OLD entry with it.
  KeyTable names_;
  std::vector<uint32_t> old_slot_;  // per OLD entry: its name's slot
  std::vector<uint64_t> new_hash_;  // per NEW entry: its name's hash
  std::vector<uint32_t> new_slot_;  // per NEW entry: its name's slot, or NoEntry when OLD lacks it
};
