#pragma once

#include <cstddef>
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
  size_t index = 0;  // of the mapping
  const ContentManifestPayload_FileMapping* entry = nullptr;
  const TreePath* path = nullptr;  // where it goes
  bool own_bytes = false;          // a regular file stands at `path`: its bytes are tried first
  std::string staged_name;         // the StagedName of its path, without a suffix
  // What an earlier run left staged for this path: that copy is made on, each chunk at its
  // offset checked and kept when intact, before any other source is tried.
  enum class Left { Nothing, Part, Complete };
  Left left = Left::Nothing;

  // Being written; once complete and synced, renamed into place.
  TreePath StagedPart() const { return StagedPath(staged_name + StagedPartSuffix); }
  // Where an earlier run may have left a complete copy.
  TreePath Staged() const { return StagedPath(staged_name); }
};

struct BuildOutcome {
  // Per file: the chunks found nowhere; the file was not staged when any are.
  std::vector<std::vector<NeededChunk>> missing;
  // Per file: the system's text when it refused the file's staged part (a file too large for
  // the file system, say); the file was not staged, and `missing` is empty for it.
  std::vector<std::string> errors;
  uint64_t bytes_written = 0, bytes_from_folder = 0, bytes_from_store = 0;
  std::vector<std::string> bad_store_files;
  std::vector<StoreTally> stores;  // per store, in the order given
};

// Makes each file in the staging folder, chunk by chunk on every CPU (several files at
// once, the chunks of one large file in parallel), each chunk from the first of: the file at
// its own path at the same offset, the places in FOLDER that hold its SHA-1, the stores in
// the order given (folders at once; from the first URL store on, fetched by FetchChunks
// once the tasks are done, into the parts that wait for them); every byte checked against
// the chunk's SHA-1 before it counts. A copy that an earlier run left staged is made on, and
// what it holds intact at each chunk's offset is taken first. A file whose every chunk is
// found is synced and stays its StagedPart(), to be renamed into place; the others stay
// staged parts too, for a later run. With `tree` null (a dry run without FOLDER) or
// `dry_run`, nothing is written: the sources are only checked. A write that the system
// refuses fails that file alone (`errors`); a full disk, or another failure, raises; what is
// staged then stays.
BuildOutcome BuildFiles(const FolderTree* tree, const std::vector<FileToMake>& files, const ChunkPlaces& places,
                        const std::vector<StoreSource>& stores, const HttpOptions& http, bool dry_run,
                        bool show_progress);
