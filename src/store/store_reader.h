#pragma once

#include <string>
#include <vector>

#include "content_manifest.pb.h"
#include "manifest/sha1.h"
#include "platform/native_path.h"
#include "http/http_options.h"
#include "store/chunk_sink.h"

// A store of chunks, as manifest-build writes it: the chunk whose SHA-1 is HEX (40
// lower-case hex digits) is the file DIR/HH/HEX, HH the first two digits, holding exactly
// one zstd frame whose header gives the content size, the chunk's cb_original.

// A store as --store gives it: a folder, or a URL of a web server that serves one.
struct StoreSource {
  std::string given;  // as given (a URL as given, with any password in it)
  NativePath folder;  // a folder's path
  bool url = false;
};

// What was taken from one store, and the requests it took.
struct StoreTally {
  uint64_t chunks = 0;
  uint64_t bytes = 0;  // compressed bytes used
  RequestCounts http;
};

// The store file of `sha` in the store `store`: `store`/ChunkStoreName(sha).
NativePath StoreFilePath(const NativePath& store, const Sha1& sha);

// Decompresses `chunk` from the first of `stores` that holds it intact, into `sink`, and
// returns true; false when none does. A store file that is there but fails the checks (not
// one frame, another content size, bytes of another SHA-1, unreadable) is passed over, its
// path added to `bad_files`; store files are never changed. `frame_size`, when given, gets
// the length of the store file used.
bool ReadFromStores(const std::vector<NativePath>& stores, const ContentManifestPayload_FileMapping_ChunkData& chunk,
                    const ChunkSink& sink, std::vector<std::string>& bad_files, uint64_t* frame_size = nullptr);
