#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "diff/chunk_cost.h"
#include "diff/shared_chunks.h"
#include "manifest/depot_manifest.h"

// A matched pair that differs.
struct ChangedEntry {
  uint32_t index;      // the entry's position in NEW
  uint32_t old_index;  // its match's position in OLD
  uint8_t what;        // ChangeWord bits
};

// What changed from one manifest of a depot to another.
struct ManifestDiff {
  size_t old_entries = 0, new_entries = 0, unchanged = 0;
  std::vector<uint32_t> added;        // positions in NEW, in stored order
  std::vector<uint32_t> removed;      // positions in OLD, in stored order
  std::vector<ChangedEntry> changed;  // in NEW's stored order
  ChunkCost chunks;
  bool names_encrypted = false;  // either manifest stores its names encrypted

  bool differs() const { return !added.empty() || !removed.empty() || !changed.empty(); }
};

// Matches the entries (MatchEntries), compares each matched pair (ChangeOf) and counts the
// update's chunks (UpdateCost). Large payloads are compared in blocks on several threads; the
// outcome is the same on any number.
// `shared`, when not empty, gives per NEW entry the OLD entry whose message it is, or that
// entry with SharedChunksOnly set when the NEW entry holds only that entry's chunk messages
// (LoadedPair's), or NoEntry: the name of an entry shared whole is known to be that entry's,
// without a look, and an entry of either kind has chunks that are all OLD's.
ManifestDiff CompareManifests(const DepotManifest& old_manifest, const DepotManifest& new_manifest,
                              const std::vector<uint32_t>& shared = {});
