#pragma once

#include <cstdint>
#include <vector>

#include "store/chunk_store.h"
#include "content_manifest.pb.h"
#include "platform/item_info.h"
#include "platform/native_path.h"

struct ChunkingOptions {
  bool content = false;  // content-defined cuts, else fixed-size pieces
  uint32_t chunk_size = 0;  // the piece size, or the content-defined chunks' average
};

// A regular file of the build: its entry (size set), where it is and its stamp when it was
// listed.
struct FileToChunk {
  ContentManifestPayload_FileMapping* entry = nullptr;
  const NativePath* path = nullptr;
  FileStamp stamp;
};

struct ChunkTotals {
  uint64_t chunks = 0;            // with repeats
  uint64_t unique_chunks = 0;
  uint64_t compressed_bytes = 0;  // the distinct chunks' frames
  uint64_t chunks_written = 0;    // new files in the store
};

// Reads every file and gives its entry its chunks (sha, crc, offset, cb_original,
// cb_compressed, in offset order) and sha_content; with a store, writes there each distinct
// chunk that it lacks. All on every CPU: content-defined cut candidates are found in pieces
// of files, then the cuts fixed per file; then chunks are read, hashed and compressed, a
// large file's chunks on many threads beside the serial SHA-1 of the whole file, small files
// in batches. Reads go in bounded pieces: each thread holds at most a chunk and its frame.
// With `progress`, the progress line of the bytes read is drawn meanwhile, and cleared.
// Raises, naming the file, when one cannot be read or changes while it is read.
ChunkTotals ChunkFiles(const std::vector<FileToChunk>& files, const ChunkingOptions& options, const ChunkStore* store,
                       bool progress);
