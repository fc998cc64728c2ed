#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/native_path.h"

// manifest-store stats: what a store holds and, for each manifest given, what it references
// there, what it shares with the other manifests given and what it alone holds.

struct ManifestShare {
  std::string path;           // as given
  uint64_t chunks = 0;        // distinct chunks it lists
  uint64_t bytes = 0;         // what they decode to, by the manifest
  uint64_t shared = 0;        // of its chunks, those another manifest given lists too
  uint64_t own_chunks = 0;    // those no other lists that the store holds
  uint64_t own_disk_bytes = 0;  // their files' bytes: what a prune that keeps the others frees
};

struct StoreStats {
  uint64_t chunks = 0;         // chunk files at their places
  uint64_t disk_bytes = 0;     // their bytes
  uint64_t decoded_bytes = 0;  // what they decode to, by their frames' headers
  std::vector<ManifestShare> manifests;
};

// Raises std::system_error, naming the store, when it is not a folder that can be listed,
// and what LoadManifest raises for a manifest (after the path in `manifests`' order is
// known to the caller by `loading`).
StoreStats StatsOfStore(const NativePath& store, const std::vector<std::string>& manifests, size_t& loading);
