#pragma once

#include <string>
#include <vector>

#include "content_manifest.pb.h"
#include "platform/native_path.h"
#include "store/chunk_sink.h"

// A store of chunks, as manifest-build writes it: the chunk whose SHA-1 is HEX (40
// lower-case hex digits) is the file DIR/HH/HEX, HH the first two digits, holding exactly
// one zstd frame whose header gives the content size, the chunk's cb_original.

// The store file of `sha` (20 bytes) in the store `store`: `store`/ChunkStoreName(sha).
NativePath StoreFilePath(const NativePath& store, const std::string& sha);

// Decompresses `chunk` from the first of `stores` that holds it intact, into `sink`, and
// returns true; false when none does. A store file that is there but fails the checks (not
// one frame, another content size, bytes of another SHA-1, unreadable) is passed over, its
// path added to `bad_files`; store files are never changed.
bool ReadFromStores(const std::vector<NativePath>& stores, const ContentManifestPayload_FileMapping_ChunkData& chunk,
                    const ChunkSink& sink, std::vector<std::string>& bad_files);
