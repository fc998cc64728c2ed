#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/native_path.h"
#include "storekeep/listed_chunks.h"

// manifest-store prune: the chunk files that no kept manifest lists and that are older than
// the grace period removed, beside builds at work (chunk_store.h has the rule they share).
//
// The order of a run: the clock read and the builds at work found (their claims), then the
// kept manifests loaded, then the folders HH in order, each listed and its files decided:
//   HEX            kept when listed or written since the cutoff; else renamed to
//                  HEX.pruning-..., its time looked at there, and removed when still old
//                  (put back when it was refreshed in between)
//   HEX.tmp-...    removed when older than the cutoff
//   HEX.pruning-.. (left by a killed prune) put back as HEX when listed or newer than the
//                  cutoff, else removed
//   anything else  left alone: misplaced chunks, strays, links, folders
// The cutoff is now less the grace period, and never later than the start of any build at
// work: what a build touches while it runs is never removed.

struct PruneOptions {
  int64_t grace_nanoseconds = 0;
  bool dry_run = false;
};

struct Removal {
  std::string name;  // "HH/NAME"
  uint64_t size = 0;
};

struct PruneTotals {
  uint64_t removed_files = 0, removed_bytes = 0;
  uint64_t kept_files = 0, kept_bytes = 0;  // chunk files left in place
};

// Reads the clock and the store's claims; to be called before the kept manifests are loaded.
struct PruneCutoff {
  int64_t cutoff = 0;
  std::vector<std::string> claims;  // names of claims that no process held
};
PruneCutoff TakePruneCutoff(const NativePath& store, const PruneOptions& options);

// Prunes the store with the chunks `kept` (sorted) and the cutoff taken before they were
// loaded; `removed` gets the removals of each folder HH, in order of names, on the calling
// thread. Raises std::system_error, naming the store, when it cannot be listed.
PruneTotals PruneStore(const NativePath& store, const std::vector<ListedChunk>& kept, const PruneCutoff& cutoff,
                       const PruneOptions& options, const std::function<void(const std::vector<Removal>&)>& removed);
