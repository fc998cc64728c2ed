#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/path_status.h"

// What a run of the updater did (or, in a dry run, would do) to a folder.

// Why an entry could not be brought to what the manifest says; it keeps what it held.
enum class FailureReason {
  Needs,        // chunks found nowhere: not in FOLDER, not in any store
  CannotBuild,  // the chunks do not tile the file with 20-byte SHA-1s
  Unreadable,   // what stands at its path cannot be looked at
  Error,        // what stands in its place (a folder that is not empty), or the system refused
};

// A chunk of an entry as the manifest gives it.
struct NeededChunk {
  std::string sha;  // 20 bytes
  uint64_t offset = 0;
  uint32_t cb_original = 0;
  uint32_t cb_compressed = 0;
};

struct EntryFailure {
  size_t index = 0;  // of the mapping, from 0
  FailureReason reason = FailureReason::Error;
  std::string error;                // the system's text, for Unreadable and Error
  std::vector<NeededChunk> chunks;  // Needs: the chunks found nowhere, in stored order
};

struct MadeEntry {
  uint32_t index = 0;     // of the mapping, from 0 (a manifest holds fewer than 2^32)
  bool replaced = false;  // something else stood at its path
  bool mode = false;      // its bytes were intact, its mode was not: set (replaced: by a new copy)
};

// What --delete left in place because the run stands on it.
struct KeptItem {
  std::string name;  // the extra item, relative to FOLDER with '/'
  std::string what;  // what of the run is there ("NEW", "--store", ...)
};

// An item of the folder that the run removed (or, in a dry run, would remove) to put an
// entry, or a folder on an entry's way, in its place: something of another kind stood there.
struct RemovedItem {
  size_t index = 0;  // of the mapping on whose behalf it went
  std::string name;  // its path relative to FOLDER with '/', as bytes
  PathKind kind = PathKind::File;         // what it was: a file, a folder, a link or another kind
  PathKind replaced_by = PathKind::File;  // what stands there now: a file, a folder or a link
};

// What one --store gave, in the order given.
struct StoreUse {
  std::string store;  // as given; a URL without its password
  uint64_t chunks = 0, bytes = 0, requests = 0, retries = 0, failed = 0;
};

struct UpdateResult {
  size_t entries = 0;
  size_t unchanged = 0;
  std::vector<MadeEntry> made;          // in stored order
  std::vector<EntryFailure> failures;   // in stored order
  std::vector<RemovedItem> removed;     // in the order of the renames
  std::vector<std::string> deleted;     // with --delete: paths relative to FOLDER with '/'
  std::vector<KeptItem> kept;           // with --delete: extra items kept, by name
  size_t held_back = 0;  // entries ready but not put in place, as others failed (no --partial)
  std::vector<NeededChunk> fetch;       // distinct chunks found nowhere, by first need
  std::vector<std::string> bad_store_files;  // store files that failed their check
  std::vector<StoreUse> stores;
  uint64_t bytes_written = 0;
  uint64_t bytes_from_folder = 0;
  uint64_t bytes_from_store = 0;  // the chunks' original bytes
};
