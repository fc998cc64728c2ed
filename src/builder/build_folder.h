#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "builder/exclude_patterns.h"
#include "builder/file_chunks.h"
#include "platform/native_path.h"

struct BuildOptions {
  NativePath folder, output;
  std::optional<NativePath> store;
  std::optional<NativePath> key;  // PEM file of the signing key
  ChunkingOptions chunking;
  int level = DefaultCompressionLevel;  // zstd's, of the chunks' frames
  std::vector<ExcludePattern> excludes;
  uint32_t depot_id = 0;
  std::optional<uint64_t> gid;
  uint32_t creation_time = 0;
  bool progress = false;
};

struct BuildSummary {
  uint64_t entries = 0, files = 0, folders = 0, links = 0;
  uint64_t bytes = 0;  // the files' sizes
  ChunkTotals chunks;
  uint64_t gid_manifest = 0;
};

// Builds the manifest of `options.folder` into `options.output` (and the store, when given):
// the entries walked and sorted, every file chunked, hashed and compressed on every CPU, the
// manifest assembled and signed, then written whole by a rename. Raises on the first refusal
// or failure, naming the path; OUTPUT is then as it was, and the store holds only whole
// chunks.
BuildSummary BuildFolderManifest(const BuildOptions& options);
