#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "content_manifest.pb.h"
#include "http/http_options.h"
#include "platform/folder_writer.h"
#include "store/store_reader.h"
#include "update/chunk_places.h"
#include "update/staging.h"
#include "update/update_result.h"

// A file of the manifest to be made anew in the staging folder.
struct FileToMake {
  uint32_t index = 0;      // of the mapping
  bool own_bytes = false;  // a regular file stands at its path: its bytes are tried first
};

// A file that BuildFiles could not make: it was not staged whole.
struct FileNotMade {
  size_t file = 0;                   // in the list of files to make
  std::vector<NeededChunk> missing;  // the chunks found nowhere, in stored order
  // Or the system's text when it refused the file's staged part (a file too large for the
  // file system, say); `missing` is then empty.
  std::string error;
};

struct BuildOutcome {
  std::vector<FileNotMade> not_made;  // in the order of the files; every other file is staged
  uint64_t bytes_written = 0, bytes_from_folder = 0, bytes_from_store = 0;
  std::vector<std::string> bad_store_files;
  std::vector<StoreTally> stores;  // per store, in the order given
};

// Makes each file of `files` (mappings of `payload`) in the staging folder, in its subfolder
// (made when missing), chunk by chunk on every CPU (several files at
// once, the chunks of one large file in parallel), each chunk from the first of: the file at
// its own path at the same offset, the places in FOLDER that hold its SHA-1, the stores in
// the order given (folders at once; from the first URL store on, fetched by FetchChunks
// once the tasks are done, into the parts that wait for them); every byte checked against
// the chunk's SHA-1 before it counts. A copy that an earlier run left staged (its staged
// name among `leftovers`, the StagedLeftovers of the run) is made on, and
// what it holds intact at each chunk's offset is taken first. A file whose every chunk is
// found is synced and stays its StagedPart(), to be renamed into place; the others stay
// staged parts too, for a later run. With `tree` null (a dry run without FOLDER) or
// `dry_run`, nothing is written: the sources are only checked. A write that the system
// refuses fails that file alone (`not_made`); a full disk, or another failure, raises; what is
// staged then stays. Many files are made a batch at a time, so that the state of the files
// being made stays bounded.
BuildOutcome BuildFiles(const FolderTree* tree, const ContentManifestPayload& payload,
                        const std::vector<FileToMake>& files, const std::set<std::string>& leftovers,
                        const ChunkPlaces& places, const std::vector<StoreSource>& stores, const HttpOptions& http,
                        bool dry_run, bool show_progress);
