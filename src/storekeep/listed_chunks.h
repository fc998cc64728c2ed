#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "load/load_manifest.h"
#include "manifest/sha1.h"

// The chunks that manifests list, by SHA-1, in sorted arrays: a kept set costs 24 bytes per
// distinct chunk, whatever the manifests' size.

struct ListedChunk {
  Sha1 sha;
  uint32_t size;  // cb_original
  bool operator<(const ListedChunk& other) const { return sha < other.sha; }
};

// The distinct chunks of `manifest` with a 20-byte SHA-1, sorted by it (the first size met
// for a SHA-1 listed twice).
std::vector<ListedChunk> DistinctChunksOf(const DepotManifest& manifest);

// Loads the manifest at `path`, as given on the command line, and gives its distinct chunks;
// the decoded manifest is freed before it returns. Raises what LoadManifest raises.
std::vector<ListedChunk> LoadDistinctChunks(const std::string& path);

// Whether `sha` is in the sorted `chunks`; the chunk when it is.
const ListedChunk* FindChunk(const std::vector<ListedChunk>& chunks, const Sha1& sha);

