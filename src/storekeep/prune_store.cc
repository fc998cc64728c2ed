#include "storekeep/prune_store.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>

#include "pipeline/parallel.h"
#include "platform/native_text.h"
#include "platform/staged_file.h"
#include "platform/store_files.h"
#include "storekeep/store_scan.h"

namespace {

// Tells this process's set-aside names apart.
std::atomic<uint64_t> aside_serial{0};

struct FolderPrune {
  std::vector<Removal> removals;
  PruneTotals totals;
};

// Every rename, look at a time and removal is done in the folder HH held open, by the name
// within it: never through a link that took the place of the folder since the listing.
struct PruneContext {
  const std::vector<ListedChunk>& kept;
  const int64_t cutoff;
  const PruneOptions& options;
  const std::string aside_infix;

  void Keep(uint64_t size, FolderPrune& out) const {
    ++out.totals.kept_files;
    out.totals.kept_bytes += size;
  }
  void Removed(const std::string& name, uint64_t size, FolderPrune& out) const {
    ++out.totals.removed_files;
    out.totals.removed_bytes += size;
    out.removals.push_back({name, size});
  }

  // Removes the chunk file `name` of `folder` unless it was refreshed since the cutoff: true
  // when it went.
  bool RemoveChunkFile(const HeldFolder& folder, const NativePath& name) const {
    const NativePath aside =
        name + NativeFromBytes(aside_infix + std::to_string(aside_serial.fetch_add(1, std::memory_order_relaxed)));
    if (RenameWithoutReplacingIn(folder, name.c_str(), aside.c_str()) != 0) return false;  // gone, or not ours to move
    // A refresh that came before the rename shows here; one that comes after it finds the
    // name gone, and its build writes the chunk again.
    const PathStatus status = TimedStatusIn(folder, aside.c_str());
    if (status.kind == PathKind::File && status.modified < cutoff) return RemoveFileIn(folder, aside.c_str()) == 0;
    PutBack(folder, aside, name);
    return false;
  }

  // Puts the set-aside file `aside` back as `name`, or drops it when `name` was written again.
  static void PutBack(const HeldFolder& folder, const NativePath& aside, const NativePath& name) {
    const int code = RenameWithoutReplacingIn(folder, aside.c_str(), name.c_str());
    if (IsExistsCode(code)) RemoveFileIn(folder, aside.c_str());
  }

  // Decides the item `item` of `subfolder` (held as `folder`), as `status` found it when the
  // folder was looked at.
  void PruneItem(const HeldFolder& folder, const std::string& subfolder, const StoreItem& item,
                 const PathStatus& status, FolderPrune& out) const {
    if (status.kind != PathKind::File) return;
    const NativePath native = NativeFromBytes(item.name);
    const std::string name = ShownStoreName(subfolder, item.name);
    const bool listed = FindChunk(kept, item.parsed.sha) != nullptr;
    const bool old = status.modified < cutoff;
    switch (item.parsed.kind) {
      case StoreNameKind::Chunk:
        if (listed || !old) return Keep(status.size, out);
        if (options.dry_run || RemoveChunkFile(folder, native)) return Removed(name, status.size, out);
        return Keep(status.size, out);
      case StoreNameKind::Staged:
        if (old && (options.dry_run || RemoveFileIn(folder, native.c_str()) == 0)) Removed(name, status.size, out);
        return;
      case StoreNameKind::SetAside: {
        if (!listed && old) {
          if (options.dry_run || RemoveFileIn(folder, native.c_str()) == 0) Removed(name, status.size, out);
          return;
        }
        if (!options.dry_run) PutBack(folder, native, NativeFromBytes(item.name.substr(0, 40)));
        return;
      }
      case StoreNameKind::Stray: return;
    }
  }
};

}  // namespace

PruneCutoff TakePruneCutoff(const NativePath& store, const PruneOptions& options) {
  PruneCutoff taken;
  // Before the claims are looked at: a build that claims the store after this reading
  // touches only files that it stamps later.
  taken.cutoff = FileClockNow() - options.grace_nanoseconds;
  for (const std::string& claim : ListStoreTop(store).claims) {
    const ClaimProbe probe = ProbeClaim(StorePath(store, {}, claim).c_str(), false);
    if (probe.held || probe.error != 0)
      taken.cutoff = std::min(taken.cutoff, probe.modified);  // a claim that cannot be looked at counts as held
    else if (!probe.removed)
      taken.claims.push_back(claim);
  }
  return taken;
}

PruneTotals PruneStore(const NativePath& store, const std::vector<ListedChunk>& kept, const PruneCutoff& cutoff,
                       const PruneOptions& options, const std::function<void(const std::vector<Removal>&)>& removed) {
  return PruneStore(store, ListStoreTop(store), kept, cutoff, options, removed);
}

PruneTotals PruneStore(const NativePath& store, const StoreTop& top, const std::vector<ListedChunk>& kept,
                       const PruneCutoff& cutoff, const PruneOptions& options,
                       const std::function<void(const std::vector<Removal>&)>& removed) {
  const BeneathRoot root(store.c_str(), BytesFromNative(store));
  const PruneContext context{kept, cutoff.cutoff, options, SetAsideInfix + std::to_string(CurrentProcessId()) + "-"};
  PruneTotals totals;
  // Folders in batches, so that only a batch's listings and removals are held at once.
  constexpr size_t Batch = 16;
  for (size_t first = 0; first < top.subfolders.size(); first += Batch) {
    const size_t count = std::min(Batch, top.subfolders.size() - first);
    // The batch's folders looked at first, their files' times with them, then each file
    // decided: the rename before a removal makes up for the time between.
    std::vector<std::unique_ptr<HeldFolder>> held(count);
    std::vector<StoreFolder> folders(count);
    std::vector<std::vector<PathStatus>> statuses(count);
    const unsigned threads = ThreadsFor(count, 1, UINT_MAX);
    ParallelFor(threads, count, [&](size_t i) {
      const std::string& subfolder = top.subfolders[first + i];
      held[i] = std::make_unique<HeldFolder>(root, NativeFromBytes(subfolder));
      if (held[i]->error != 0) return;  // no longer a folder of the store's own: left alone
      folders[i] = ListStoreFolder(root, subfolder);
      statuses[i].resize(folders[i].items.size());
      for (size_t j = 0; j < folders[i].items.size(); ++j) {
        const StoreItem& item = folders[i].items[j];
        if (item.kind == PathKind::File && item.parsed.kind != StoreNameKind::Stray && !item.parsed.misplaced)
          statuses[i][j] = TimedStatusIn(*held[i], NativeFromBytes(item.name).c_str());
      }
    });
    std::vector<FolderPrune> outcomes(count);
    ParallelFor(threads, count, [&](size_t i) {
      for (size_t j = 0; j < folders[i].items.size(); ++j)
        context.PruneItem(*held[i], top.subfolders[first + i], folders[i].items[j], statuses[i][j], outcomes[i]);
    });
    for (const FolderPrune& outcome : outcomes) {
      totals.removed_files += outcome.totals.removed_files;
      totals.removed_bytes += outcome.totals.removed_bytes;
      totals.kept_files += outcome.totals.kept_files;
      totals.kept_bytes += outcome.totals.kept_bytes;
      if (!outcome.removals.empty()) removed(outcome.removals);
    }
  }
  // The claims of builds that were killed: only those still held by no one.
  if (!options.dry_run)
    for (const std::string& claim : cutoff.claims) ProbeClaim(StorePath(store, {}, claim).c_str(), true);
  return totals;
}
