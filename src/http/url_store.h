#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "content_manifest.pb.h"
#include "http/http_options.h"
#include "store/chunk_sink.h"
#include "store/store_reader.h"

// A chunk to be sought in the stores from `store` on (a URL store), in the order given.
struct WantedChunk {
  const ContentManifestPayload_FileMapping_ChunkData* chunk = nullptr;
  size_t store = 0;
  ChunkSink sink;      // where its bytes go, at offsets within the chunk
  bool found = false;  // set when a store gave it intact
};

// Seeks every wanted chunk in `stores`, each from its `store` on: a URL store by a GET of
// URL/HH/HEX (a HEAD when `head_only`, for a dry run), a folder store as ReadFromStores
// reads it. Bodies are decoded and checked as they arrive, straight into the sinks, in any
// order; a store that lacks a chunk (404 or 410, retries used up, a TLS check failed) passes
// it to the next store, and a store that gives no answer through one schedule of retries
// (ServerWatch) passes every chunk still to fetch there, each counted `failed` in its tally
// but not a request; a body that fails its check is added to `bad_files` (its URL without a
// password) and the next store tried. Adds to `tallies` (one per store). `progress` draws
// the bytes fetched of the bytes to fetch on standard error. Raises what a sink raises.
void FetchChunks(const std::vector<StoreSource>& stores, std::vector<WantedChunk>& wanted,
                 const HttpOptions& options, bool head_only, std::vector<StoreTally>& tallies,
                 std::vector<std::string>& bad_files, bool progress);
