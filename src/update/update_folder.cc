#include "update/update_folder.h"

#include "http/url.h"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "http/url.h"
#include "manifest/manifest_format.h"
#include "messages/messages.h"
#include "pipeline/parallel.h"
#include "platform/beneath.h"
#include "platform/native_text.h"
#include "platform/path_status.h"
#include "platform/path_within.h"
#include "platform/system_error.h"
#include "text/shown_name.h"
#include "update/build_files.h"
#include "update/entry_modes.h"
#include "update/staging.h"
#include "update/update_names.h"
#include "tree/content_check.h"
#include "tree/entry_checks.h"
#include "tree/entry_name.h"
#include "tree/extra_items.h"
#include "cli/progress.h"

namespace {

using Mapping = ContentManifestPayload_FileMapping;

// The paths of this many mappings are looked at by one task.
constexpr size_t EntriesPerTask = 256;

enum class EntryKind { Folder, Link, File };

EntryKind KindOf(const Mapping& entry) {
  if (entry.flags() & FolderFlag) return EntryKind::Folder;
  return entry.linktarget().empty() ? EntryKind::File : EntryKind::Link;
}

// The contents of this many files are checked at once: the state of the files being checked
// stays bounded however many the manifest holds.
constexpr size_t FilesPerBatch = 16384;

// What the run does with an entry, once it has looked at its path.
enum class Step : uint8_t {
  Keep,     // intact: left as it is
  Fail,     // failed: its failure is among the plan's
  Make,     // a file made anew in the staging folder, then renamed into place
  SetMode,  // a file intact but for its mode, which is set in place
  Place,    // a folder made, or a link made and renamed into place
};

// What stood at a mapping's path before the run changed anything, and what the run does
// with it: a few bytes per entry, however many the manifest holds.
struct EntryState {
  uint32_t mode_bits = 0;  // of what was found, as PathStatus gives them
  int error = 0;           // the system's code when it refused to say what stands there
  PathKind kind = PathKind::Missing;
  Step step = Step::Keep;
  bool intact : 1 = false;
  bool full_folder : 1 = false;  // a folder that is not empty stands where a file or link goes
  bool keeps_mode : 1 = false;   // no file, or a file whose mode found is the entry's
  bool made : 1 = false;         // put in place (in a dry run: would be)
};

// True when the file found at the entry's path has the entry's mode already.
bool HasItsMode(const EntryState& state, const Mapping& entry) {
  return HasMode(PathStatus{state.kind, 0, 0, state.mode_bits}, ModeOf(entry));
}

// What the run does: a state per mapping, the files to make and what has failed so far.
struct UpdatePlan {
  std::vector<EntryState> entries;     // in stored order
  std::vector<FileToMake> files;       // in stored order
  std::vector<EntryFailure> failures;  // at most one per entry, in the order found
  size_t unchanged = 0;
};

// Looks at every mapping's path, links followed nowhere; where the right kind of thing
// stands there, manifest-verify's checks decide whether it is intact.
std::vector<EntryState> LookAtEntries(const FolderTree* tree, const DepotManifest& manifest, bool progress) {
  const auto& mappings = manifest.payload.mappings();
  const auto entries = static_cast<size_t>(mappings.size());
  std::vector<EntryState> states(entries);
  if (tree == nullptr) return states;
  // manifest-verify's checks, beneath FOLDER with no link followed: what the tree sees.
  const BeneathRoot root(tree->root.c_str(), ShownName(BytesFromNative(tree->root)));
  std::vector<uint8_t> check_contents(entries, 0);
  const size_t tasks = (entries + EntriesPerTask - 1) / EntriesPerTask;
  ParallelFor(ThreadsFor(entries, EntriesPerTask, UINT_MAX), tasks, [&](size_t task) {
    const size_t end = std::min(entries, (task + 1) * EntriesPerTask);
    BeneathLookup lookup(root, LinkRule::Refuse);
    for (size_t i = task * EntriesPerTask; i < end; ++i) {
      const Mapping& entry = mappings[static_cast<int>(i)];
      EntryState& state = states[i];
      // manifest-verify's look first, beneath FOLDER with no link followed: where it finds
      // what the entry wants, it has seen all that the run needs of the path.
      if (EntryCheck first = CheckEntryPath(entry, i, lookup); !first.problem) {
        state.kind = first.status.kind;
        state.mode_bits = first.status.mode_bits;
        state.intact = !first.check_contents;
        state.keeps_mode = KindOf(entry) != EntryKind::File || HasItsMode(state, entry);
        check_contents[i] = first.check_contents;
        continue;
      }
      const TreePath path = EntryTreePath(entry);
      const PathStatus status = tree->Status(path);
      state.kind = status.kind;
      state.mode_bits = status.mode_bits;
      state.error = status.error;
      const EntryKind kind = KindOf(entry);
      const PathKind found = status.kind;
      if (found == PathKind::Folder && kind != EntryKind::Folder) state.full_folder = !tree->List(path).empty();
      const bool right_kind = (kind == EntryKind::Folder && found == PathKind::Folder) ||
                              (kind == EntryKind::Link && found == PathKind::Link) ||
                              (kind == EntryKind::File && found == PathKind::File);
      if (!right_kind) continue;
      if (kind == EntryKind::Link) {
        // The link's own text decides, wherever it leads: it is made, never followed.
        const LinkTarget link = tree->ReadLink(path);
        state.intact = link.is_link && link.target == entry.linktarget();
        continue;
      }
      // No link on the way: manifest-verify's look at the path sees what the tree sees.
      const EntryCheck check = CheckEntryPath(entry, i, lookup);
      state.intact = !check.problem && !check.check_contents;
      state.keeps_mode = kind != EntryKind::File || HasItsMode(state, entry);
      check_contents[i] = !check.problem && check.check_contents;
    }
  });
  std::vector<uint32_t> jobs;
  uint64_t total = 0;
  for (size_t i = 0; i < entries; ++i) {
    if (!check_contents[i]) continue;
    jobs.push_back(static_cast<uint32_t>(i));
    const Mapping& entry = mappings[static_cast<int>(i)];
    total += BytesToCheck(entry, PlanContentCheck(entry));
  }
  std::vector<uint8_t>().swap(check_contents);
  ProgressMeter meter(progress, total);
  std::vector<uint32_t> batch;
  for (size_t first = 0; first < jobs.size(); first += FilesPerBatch) {
    batch.assign(jobs.begin() + static_cast<std::ptrdiff_t>(first),
                 jobs.begin() + static_cast<std::ptrdiff_t>(std::min(jobs.size(), first + FilesPerBatch)));
    const ContentResults contents = CheckContents(manifest.payload, batch, root, LinkRule::Refuse, meter);
    for (const uint32_t index : batch) states[index].intact = true;
    for (const EntryProblem& problem : contents.problems) states[problem.index].intact = false;
  }
  meter.Finish();
  return states;
}

bool CanBuild(const Mapping& entry) {
  if (entry.size() == 0 && entry.chunks_size() == 0) return true;
  return PlanContentCheck(entry) == ContentPlan::Chunks;
}

EntryFailure Failure(size_t index, FailureReason reason, std::string error = {}) {
  EntryFailure failure;
  failure.index = index;
  failure.reason = reason;
  failure.error = std::move(error);
  return failure;
}

std::string KeyOf(const TreePath& path) { return FoldedName(TreePathText(path)); }

PathKind PathKindOf(EntryKind kind) {
  switch (kind) {
    case EntryKind::Folder: return PathKind::Folder;
    case EntryKind::Link: return PathKind::Link;
    case EntryKind::File: return PathKind::File;
  }
  return PathKind::Missing;
}

// Notes that the item of kind `found` at `path` goes (or, in a dry run, would go) to make
// room for one of kind `by`, on behalf of entry `index`.
void NoteRemoved(std::vector<RemovedItem>& removed, size_t index, const TreePath& path, PathKind found, PathKind by) {
  removed.push_back({index, TreePathText(path), found, by});
}

// Makes sure that every folder on the way to `path` (entry `index`'s) is a folder, made
// where missing and in place of a file or link that stands there (never entered), each such
// item noted in `removed`. With `tree` null or `dry_run`, only looks and notes.
void MakeFoldersOnTheWay(const FolderTree* tree, bool dry_run, size_t index, const TreePath& path,
                         std::set<std::string>& ready, std::map<std::string, TreePath>& changed,
                         std::vector<RemovedItem>& removed) {
  TreePath prefix;
  for (size_t k = 0; k + 1 < path.size(); ++k) {
    prefix.push_back(path[k]);
    const std::string key = KeyOf(prefix);
    if (ready.count(key) != 0) continue;
    ready.insert(key);
    if (tree == nullptr) continue;
    const PathStatus status = tree->Status(prefix);
    if (status.error != 0) RaiseSystemError(status.error, TreePathText(prefix));
    if (status.kind == PathKind::Folder) continue;
    if (status.kind != PathKind::Missing) {
      if (!dry_run) tree->Remove(prefix);
      NoteRemoved(removed, index, prefix, status.kind, PathKind::Folder);
    }
    if (dry_run) continue;
    tree->MakeFolder(prefix);
    const TreePath parent(prefix.begin(), prefix.end() - 1);
    changed.emplace(KeyOf(parent), parent);
  }
}

// The files and links of this many entries are put in place by one task.
constexpr size_t LeavesPerTask = 64;

// What putting one file or link in place did.
struct PlacedLeaf {
  bool made = false;
  std::optional<RemovedItem> removed;  // what stood there, of another kind
  std::optional<EntryFailure> failure;
};

// Puts the file or link of entry `index` at `path`: the staged part of its file renamed into
// place, or the link made in the staging folder and renamed there; an empty folder in its
// place removed first (a full one failed it before). What stands there or the system may
// keep the entry from being made: it keeps what it held, its staged copy stays for the next
// run, and the other entries go on. A path that cannot be looked at ends the run.
PlacedLeaf PlaceLeaf(const FolderTree& tree, const Staging& staging, const Mapping& entry, size_t index,
                     const TreePath& path) {
  PlacedLeaf placed;
  const PathStatus status = tree.Status(path);
  if (status.error != 0) RaiseSystemError(status.error, TreePathText(path));
  const PathKind wanted = PathKindOf(KindOf(entry));
  try {
    if (status.kind == PathKind::Folder) tree.Remove(path);
    if (status.kind != PathKind::Missing && status.kind != wanted)
      placed.removed = RemovedItem{index, TreePathText(path), status.kind, wanted};
    if (KindOf(entry) == EntryKind::Link) {
      const TreePath link = staging.Path(StagedName(KeyOf(path), ".link"));
      tree.RemoveAll(link);
      tree.MakeLink(link, entry.linktarget());
      tree.Rename(link, path);
    } else {
      tree.Rename(StagedPath(StagedName(KeyOf(path)) + StagedPartSuffix), path);
    }
    placed.made = true;
  } catch (const std::system_error& error) {
    // A folder removed stays reported; what a failed rename would have replaced is still there.
    if (placed.removed && status.kind != PathKind::Folder) placed.removed.reset();
    placed.failure = Failure(index, FailureReason::Error, error.code().message());
  }
  return placed;
}

// The number of components of a mapping's name, a safe one: its separators, a trailing one
// aside, and one.
size_t DepthOf(const Mapping& entry) {
  const std::string& name = entry.filename();
  size_t depth = 1;
  for (size_t k = 0; k + 1 < name.size(); ++k) depth += name[k] == '/' || name[k] == '\\';
  return depth;
}

// Looks at every entry's path and says what the run does with each: kept, failed, a file to
// make (in bytes, or for its mode when it has other names), a mode to set, a folder or link
// to put in place.
UpdatePlan PlanUpdate(const FolderTree* tree, const DepotManifest& manifest, bool progress) {
  const auto& mappings = manifest.payload.mappings();
  UpdatePlan plan;
  plan.entries = LookAtEntries(tree, manifest, progress);
  const size_t entries = plan.entries.size();
  // At most one for each entry that is not intact in bytes and mode: the list is made at
  // its size, not grown by doubling.
  size_t most = 0;
  for (const EntryState& state : plan.entries) most += !(state.intact && state.keeps_mode);
  plan.files.reserve(most);
  const auto fail = [&](size_t i, FailureReason reason, std::string error) {
    plan.entries[i].step = Step::Fail;
    plan.failures.push_back(Failure(i, reason, std::move(error)));
  };
  const auto make_file = [&](size_t i, bool own_bytes) {
    plan.entries[i].step = Step::Make;
    plan.files.push_back({static_cast<uint32_t>(i), own_bytes});
  };
  for (size_t i = 0; i < entries; ++i) {
    EntryState& state = plan.entries[i];
    if (state.intact && state.keeps_mode) {
      ++plan.unchanged;
      continue;
    }
    const Mapping& entry = mappings[static_cast<int>(i)];
    if (state.intact) {
      // The mode is set in place, unless the file has other names: one of them may be
      // outside FOLDER, and a mode belongs to the file, not to a name. Such a file gets a
      // new copy of its own.
      uint32_t links = 1;
      try {
        links = tree->OpenRead(EntryTreePath(entry)).Links();
      } catch (const std::system_error& error) {
        fail(i, FailureReason::Unreadable, error.code().message());
        continue;
      }
      if (links > 1)
        make_file(i, true);
      else
        state.step = Step::SetMode;
      continue;
    }
    if (state.error != 0) {
      fail(i, FailureReason::Unreadable, SystemErrorText(state.error));
    } else if (state.full_folder) {
      fail(i, FailureReason::Error, FolderInPlaceMessage);
    } else if (KindOf(entry) == EntryKind::File && !CanBuild(entry)) {
      fail(i, FailureReason::CannotBuild, CannotBuildMessage);
    } else if (KindOf(entry) == EntryKind::File) {
      make_file(i, state.kind == PathKind::File);
    } else {
      state.step = Step::Place;
    }
  }
  return plan;
}

// Makes the plan's files in the staging folder (BuildFiles), from the chunks that FOLDER's
// intact files and the files of `olds` hold and from the stores, and notes what they took
// and lacked in `result`; a file that could not be made fails. With no file to make, nothing
// is looked at.
void MakePlannedFiles(const FolderTree* tree, const DepotManifest& manifest,
                      const std::vector<const DepotManifest*>& olds, const UpdateOptions& options, UpdatePlan& plan,
                      UpdateResult& result) {
  BuildOutcome built;
  built.stores.resize(options.stores.size());
  if (!plan.files.empty()) {
    const auto& mappings = manifest.payload.mappings();
    ChunkPlaces places;
    for (size_t i = 0; i < plan.entries.size(); ++i) {
      const Mapping& entry = mappings[static_cast<int>(i)];
      if (plan.entries[i].intact && KindOf(entry) == EntryKind::File && entry.chunks_size() != 0)
        places.AddFile(EntryTreePath(entry), entry);
    }
    // The files that older versions of the depot place chunks in.
    for (const DepotManifest* old : olds) {
      if (old->metadata.filenames_encrypted()) continue;
      for (const Mapping& entry : old->payload.mappings()) {
        if (KindOf(entry) != EntryKind::File) continue;
        const EntryPath name = ParseEntryName(entry.filename(), WindowsFileNames);
        TreePath path;
        if (name.safe && ToTreePath(name.components, path)) places.AddFile(path, entry);
      }
    }
    const std::set<std::string> leftovers = tree ? StagedLeftovers(*tree) : std::set<std::string>{};
    built = BuildFiles(tree, manifest.payload, plan.files, leftovers, places, options.stores, options.http,
                       options.dry_run, options.progress);
  }
  for (size_t s = 0; s < options.stores.size(); ++s) {
    const StoreTally& tally = built.stores[s];
    result.stores.push_back({options.stores[s].url ? ShownUrl(options.stores[s].given) : options.stores[s].given,
                             tally.chunks, tally.bytes, tally.http.requests, tally.http.retries, tally.http.failed});
  }
  result.bytes_written = built.bytes_written;
  result.bytes_from_folder = built.bytes_from_folder;
  result.bytes_from_store = built.bytes_from_store;
  std::set<std::string> bad_seen;
  for (std::string& bad : built.bad_store_files)
    if (bad_seen.insert(bad).second) result.bad_store_files.push_back(std::move(bad));
  std::unordered_set<std::string> fetch_seen;
  for (FileNotMade& file : built.not_made) {
    const size_t i = plan.files[file.file].index;
    plan.entries[i].step = Step::Fail;
    if (!file.error.empty()) {
      plan.failures.push_back(Failure(i, FailureReason::CannotBuild, std::move(file.error)));
      continue;
    }
    for (const NeededChunk& chunk : file.missing)
      if (fetch_seen.insert(chunk.sha).second) result.fetch.push_back(chunk);
    EntryFailure failure = Failure(i, FailureReason::Needs);
    failure.chunks = std::move(file.missing);
    plan.failures.push_back(std::move(failure));
  }
  std::vector<FileToMake>().swap(plan.files);
}

// Notes in `removed` what the renames into place would remove, as they would meet it, and
// marks the entries of `order` made: a dry run changes nothing.
void NoteWhatPlacingRemoves(const FolderTree* tree, const ContentManifestPayload& payload,
                            const std::vector<uint32_t>& order, UpdatePlan& plan, std::vector<RemovedItem>& removed) {
  std::set<std::string> ready;
  std::map<std::string, TreePath> changed;
  for (const size_t i : order) {
    const Mapping& entry = payload.mappings(static_cast<int>(i));
    const TreePath path = EntryTreePath(entry);
    MakeFoldersOnTheWay(tree, true, i, path, ready, changed, removed);
    if (KindOf(entry) == EntryKind::Folder) ready.insert(KeyOf(path));
    const PathKind wanted = PathKindOf(KindOf(entry));
    const PathKind found = tree != nullptr ? tree->Status(path).kind : PathKind::Missing;
    if (found != PathKind::Missing && found != wanted) NoteRemoved(removed, i, path, found, wanted);
    plan.entries[i].made = true;
  }
}

// Puts the entries of `order` in place: modes set, the folders made by depth with the
// folders on every entry's way, then the files and links, whose folders are all there by
// then, renamed into place on many threads; then the folders whose items changed synced.
void PlaceEntries(const FolderTree& tree, const Staging& staging, const ContentManifestPayload& payload,
                  const std::vector<uint32_t>& order, UpdatePlan& plan, std::vector<RemovedItem>& removed) {
  std::set<std::string> ready;
  std::map<std::string, TreePath> changed;  // folders whose items changed, to be synced
  std::vector<uint32_t> leaves;
  for (const uint32_t i : order) {
    const Mapping& entry = payload.mappings(static_cast<int>(i));
    const TreePath path = EntryTreePath(entry);
    if (plan.entries[i].step == Step::SetMode) {
      try {
        tree.SetMode(path, ModeOf(entry));
        plan.entries[i].made = true;
      } catch (const std::system_error& error) {
        plan.entries[i].step = Step::Fail;
        plan.failures.push_back(Failure(i, FailureReason::Error, error.code().message()));
      }
      continue;
    }
    MakeFoldersOnTheWay(&tree, false, i, path, ready, changed, removed);
    const TreePath parent(path.begin(), path.end() - 1);
    changed.emplace(KeyOf(parent), parent);
    if (KindOf(entry) != EntryKind::Folder) {
      leaves.push_back(i);
      continue;
    }
    const PathStatus status = tree.Status(path);
    if (status.error != 0) RaiseSystemError(status.error, TreePathText(path));
    if (status.kind != PathKind::Folder) {
      if (status.kind != PathKind::Missing) {
        tree.Remove(path);
        NoteRemoved(removed, i, path, status.kind, PathKind::Folder);
      }
      tree.MakeFolder(path);
    }
    ready.insert(KeyOf(path));
    plan.entries[i].made = true;
  }
  // What each task's leaves removed and how they failed, in the order of the leaves.
  struct LeafOutcomes {
    std::vector<RemovedItem> removed;
    std::vector<EntryFailure> failures;
  };
  const size_t tasks = (leaves.size() + LeavesPerTask - 1) / LeavesPerTask;
  std::vector<LeafOutcomes> outcomes(tasks);
  ParallelFor(ThreadsFor(leaves.size(), 8 * LeavesPerTask, UINT_MAX), tasks, [&](size_t task) {
    const size_t end = std::min(leaves.size(), (task + 1) * LeavesPerTask);
    for (size_t k = task * LeavesPerTask; k < end; ++k) {
      const uint32_t i = leaves[k];
      const Mapping& entry = payload.mappings(static_cast<int>(i));
      PlacedLeaf placed = PlaceLeaf(tree, staging, entry, i, EntryTreePath(entry));
      plan.entries[i].made = placed.made;
      if (placed.removed) outcomes[task].removed.push_back(std::move(*placed.removed));
      if (placed.failure) outcomes[task].failures.push_back(std::move(*placed.failure));
    }
  });
  for (LeafOutcomes& outcome : outcomes) {
    for (RemovedItem& item : outcome.removed) removed.push_back(std::move(item));
    for (EntryFailure& failure : outcome.failures) {
      plan.entries[failure.index].step = Step::Fail;
      plan.failures.push_back(std::move(failure));
    }
  }
  for (const auto& [key, changed_folder] : changed) tree.SyncFolder(changed_folder);
}

// Puts in place what the plan has ready, folders before what they hold, only now that every
// file is made, so that nothing that may still be a source is replaced before it has been
// read; while any entry fails, nothing, unless asked. Then the staging folder goes, or stays
// with the staged copies of the entries that failed.
void ApplyPlan(const FolderTree* tree, Staging* staging, const ContentManifestPayload& payload,
               const UpdateOptions& options, UpdatePlan& plan, UpdateResult& result) {
  // The entries to put in place by depth, in stored order within a depth: counted by depth,
  // then each put at its depth's next place.
  const auto to_place = [&](size_t i) {
    const Step step = plan.entries[i].step;
    return step == Step::Make || step == Step::SetMode || step == Step::Place;
  };
  std::vector<size_t> starts;  // per depth, then where its next entry goes
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    if (!to_place(i)) continue;
    const size_t depth = DepthOf(payload.mappings(static_cast<int>(i)));
    if (starts.size() <= depth) starts.resize(depth + 1, 0);
    ++starts[depth];
  }
  size_t placed = 0;
  for (size_t& start : starts) placed += std::exchange(start, placed);
  std::vector<uint32_t> order(placed);
  for (size_t i = 0; i < plan.entries.size(); ++i)
    if (to_place(i)) order[starts[DepthOf(payload.mappings(static_cast<int>(i)))]++] = static_cast<uint32_t>(i);
  if (!plan.failures.empty() && !options.partial) {
    result.held_back = order.size();
    order.clear();
  }
  if (options.dry_run) {
    NoteWhatPlacingRemoves(tree, payload, order, plan, result.removed);
    return;
  }
  PlaceEntries(*tree, *staging, payload, order, plan, result.removed);
  if (plan.failures.empty())
    staging->Remove();
  else
    staging->Leave(false);
  // FOLDER itself changed only when an entry was made.
  if (!order.empty()) tree->SyncFolder({});
}

// The plan's outcome in `result`: the entries made and failed, in stored order, and what
// went to make room for them, in the stored order of the entries.
void CollectResults(UpdatePlan& plan, UpdateResult& result) {
  std::stable_sort(result.removed.begin(), result.removed.end(),
                   [](const RemovedItem& a, const RemovedItem& b) { return a.index < b.index; });
  std::sort(plan.failures.begin(), plan.failures.end(),
            [](const EntryFailure& a, const EntryFailure& b) { return a.index < b.index; });
  result.unchanged = plan.unchanged;
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    const EntryState& state = plan.entries[i];
    if (!state.made) continue;
    const bool mode_only = state.step == Step::SetMode;
    const bool mode = mode_only || state.intact;  // intact but for its mode
    result.made.push_back({static_cast<uint32_t>(i), !mode_only && state.kind != PathKind::Missing, mode});
  }
  result.failures = std::move(plan.failures);
}

// With --delete, after a run in which every entry succeeded: removes what no mapping names
// (never the staging folder, nor what the run stands on, which is kept and noted).
void DeleteExtras(const FolderTree& tree, const DepotManifest& manifest, const UpdateOptions& options,
                  UpdateResult& result) {
  const std::string staging_key = FoldedName(StagingFolderName);
  const BeneathRoot root(tree.root.c_str(), ShownName(BytesFromNative(tree.root)));
  // Where the manifests and stores of the run lie inside FOLDER, folded.
  std::vector<std::pair<std::string, const RunInput*>> inputs;
  for (const RunInput& input : options.inputs)
    if (const std::optional<std::string> below = PathBelow(input.path, tree.root))
      inputs.emplace_back(FoldedName(*below), &input);
  for (const ExtraItem& extra : FindExtraItems(manifest.payload, root)) {
    // A folder that could not be listed is no item to remove.
    if (!extra.error.empty()) continue;
    const std::string& item = extra.name;
    if (FoldedName(item.substr(0, item.find('/'))) == staging_key) continue;
    // What the run stands on stays, and so do the folders that hold it and what it holds.
    const std::string key = FoldedName(item);
    const auto below = [](const std::string& inner, const std::string& outer) {
      return outer.empty() || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                               inner[outer.size()] == '/');
    };
    const auto on = std::find_if(inputs.begin(), inputs.end(), [&](const auto& input) {
      return input.first == key || below(input.first, key) || below(key, input.first);
    });
    if (on != inputs.end()) {
      result.kept.push_back({item, on->second->what});
      continue;
    }
    std::vector<std::string_view> components;
    for (size_t start = 0;;) {
      const size_t end = item.find('/', start);
      components.push_back(std::string_view(item).substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    TreePath path;
    for (const std::string_view component : components) path.push_back(NativeFromBytes(component));
    if (!options.dry_run) tree.RemoveAll(path);
    result.deleted.push_back(item);
  }
  if (!options.dry_run && !result.deleted.empty()) tree.SyncFolder({});
}

}  // namespace

UpdateResult UpdateFolder(const DepotManifest& manifest, const std::vector<const DepotManifest*>& olds,
                          const NativePath& folder, const UpdateOptions& options) {
  if (manifest.metadata.filenames_encrypted()) throw std::runtime_error(EncryptedNamesMessage);
  // A store that is not there is a mistake, not a store without chunks.
  for (const StoreSource& store : options.stores)
    if (!store.url) RequireFolder(store.folder.c_str(), BytesFromNative(store.folder));
  CheckEntryNames(manifest.payload);

  // A dry run opens FOLDER only when it is there, and makes nothing.
  std::optional<FolderTree> tree;
  if (!options.dry_run)
    tree.emplace(folder, true);
  else if (StatusOf(folder.c_str(), true).kind != PathKind::Missing)
    tree.emplace(folder, false);
  std::optional<Staging> staging;
  if (!options.dry_run) staging.emplace(*tree);
  const FolderTree* tree_ptr = tree ? &*tree : nullptr;
  // A run that fails leaves what it staged for the next one.
  struct LeaveOnError {
    std::optional<Staging>& staging;
    bool armed = true;
    ~LeaveOnError() {
      if (armed && staging) staging->Leave(true);
    }
  } leave_on_error{staging};

  UpdateResult result;
  result.entries = static_cast<size_t>(manifest.payload.mappings_size());
  UpdatePlan plan = PlanUpdate(tree_ptr, manifest, options.progress);
  MakePlannedFiles(tree_ptr, manifest, olds, options, plan, result);
  ApplyPlan(tree_ptr, staging ? &*staging : nullptr, manifest.payload, options, plan, result);
  leave_on_error.armed = false;
  CollectResults(plan, result);
  if (options.delete_extra && result.failures.empty() && tree) DeleteExtras(*tree, manifest, options, result);
  return result;
}
