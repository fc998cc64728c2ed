#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "load/load_manifest.h"
#include "platform/native_path.h"

// manifest-store check: every file of a store read and decoded on every CPU, and, with
// manifests, every chunk they list sought in it. Store files are never changed.

enum class FindingKind {
  Damaged,     // not one frame, other bytes or another size
  Misplaced,   // a chunk's file in a folder HH that is not its first two digits
  Stray,       // a name that is no chunk's and no staged name, or anything that is not a regular file
  Staged,      // a leftover of a killed build or prune: not a problem
  Unreadable,  // the system's error
  Missing,     // a listed chunk that the store lacks or holds damaged
};

struct Finding {
  std::string name;  // "HH/NAME", or a name at the top
  FindingKind kind = FindingKind::Stray;
  std::string detail;  // what is wrong, in words; for Missing the manifest as given
  std::string file;    // Missing: the first file of the manifest that needs the chunk
  int64_t age_seconds = 0;  // Staged
};

struct CheckTotals {
  uint64_t files = 0;          // chunk files read
  uint64_t intact = 0;         // of them intact
  uint64_t disk_bytes = 0;     // of the intact ones
  uint64_t decoded_bytes = 0;  // what they decode to
  uint64_t listed = 0;         // distinct chunks the manifests list
  uint64_t problems = 0;       // findings that are problems (all but Staged)
};

struct CheckResult {
  CheckTotals totals;
  std::vector<Finding> findings;  // sorted by name
};

struct CheckManifest {
  std::string path;  // as given
  LoadedManifest manifest;
};

CheckResult CheckStore(const NativePath& store, const std::vector<CheckManifest>& manifests, bool progress);
