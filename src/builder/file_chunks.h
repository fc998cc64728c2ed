#pragma once

#include <cstdint>
#include <vector>

#include "store/chunk_store.h"
#include "content_manifest.pb.h"
#include "platform/beneath.h"
#include "platform/item_info.h"
#include "platform/native_path.h"

struct ChunkingOptions {
  bool content = false;  // content-defined cuts, else fixed-size pieces
  uint32_t chunk_size = 0;  // the piece size, or the content-defined chunks' average
};

// A regular file of the build: its entry (size set), its path beneath the build's folder and
// its stamp when it was listed.
struct FileToChunk {
  ContentManifestPayload_FileMapping* entry = nullptr;
  const NativePath* relative = nullptr;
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
// in batches; frames at zstd's `level`. Reads go in bounded pieces: each thread holds at most
// a chunk and its frame. Each file is opened beneath `root` through no link, so that a folder
// swapped for a link since the listing leads nowhere. With `progress`, progress lines are
// drawn meanwhile, and cleared: with content-defined cuts, of the bytes scanned for cuts, then
// of the bytes read into chunks, each byte counted once in each (a file larger than one
// task reads whole, by the reader of its SHA-1). Raises, naming the file, when one cannot be
// read, or when it changed since it was listed: it is another file now, or its size, its
// time of last write or its time of last change differ at the end of its reading.
ChunkTotals ChunkFiles(const BeneathRoot& root, const std::vector<FileToChunk>& files, const ChunkingOptions& options,
                       int level, const ChunkStore* store, bool progress);
