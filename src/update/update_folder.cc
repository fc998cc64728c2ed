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

// What stands at a mapping's path before the run changes anything.
struct EntryState {
  TreeStatus status;
  bool intact = false;
  bool full_folder = false;  // a folder that is not empty stands where a file or link goes
};

// Looks at every mapping's path, links followed nowhere; where the right kind of thing
// stands there, manifest-verify's checks decide whether it is intact.
std::vector<EntryState> LookAtEntries(const FolderTree* tree, const DepotManifest& manifest,
                                      const std::vector<TreePath>& paths, bool progress) {
  const auto& mappings = manifest.payload.mappings();
  const size_t entries = paths.size();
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
        const PathStatus& seen = first.status;
        state.status = {seen.kind, seen.size, 0, seen.mode_bits};
        state.intact = !first.check_contents;
        check_contents[i] = first.check_contents;
        continue;
      }
      state.status = tree->Status(paths[i]);
      const EntryKind kind = KindOf(entry);
      const PathKind found = state.status.kind;
      if (found == PathKind::Folder && kind != EntryKind::Folder) state.full_folder = !tree->List(paths[i]).empty();
      const bool right_kind = (kind == EntryKind::Folder && found == PathKind::Folder) ||
                              (kind == EntryKind::Link && found == PathKind::Link) ||
                              (kind == EntryKind::File && found == PathKind::File);
      if (!right_kind) continue;
      if (kind == EntryKind::Link) {
        // The link's own text decides, wherever it leads: it is made, never followed.
        const LinkTarget link = tree->ReadLink(paths[i]);
        state.intact = link.is_link && link.target == entry.linktarget();
        continue;
      }
      // No link on the way: manifest-verify's look at the path sees what the tree sees.
      const EntryCheck check = CheckEntryPath(entry, i, lookup);
      state.intact = !check.problem && !check.check_contents;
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
  ProgressMeter meter(progress, total);
  const ContentResults contents = CheckContents(manifest.payload, jobs, root, LinkRule::Refuse, meter);
  meter.Finish();
  for (const uint32_t index : jobs) states[index].intact = true;
  for (const EntryProblem& problem : contents.problems) states[problem.index].intact = false;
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
    const TreeStatus status = tree->Status(prefix);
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

// Puts the file or link of entry `index` at `path`: the staged part of `staged` renamed into
// place, or the link made in the staging folder and renamed there; an empty folder in its
// place removed first (a full one failed it before). What stands there or the system may
// keep the entry from being made: it keeps what it held, its staged copy stays for the next
// run, and the other entries go on. A path that cannot be looked at ends the run.
PlacedLeaf PlaceLeaf(const FolderTree& tree, const Staging& staging, const Mapping& entry, size_t index,
                     const TreePath& path, const FileToMake* staged) {
  PlacedLeaf placed;
  const TreeStatus status = tree.Status(path);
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
      tree.Rename(staged->StagedPart(), path);
    }
    placed.made = true;
  } catch (const std::system_error& error) {
    // A folder removed stays reported; what a failed rename would have replaced is still there.
    if (placed.removed && status.kind != PathKind::Folder) placed.removed.reset();
    placed.failure = Failure(index, FailureReason::Error, error.code().message());
  }
  return placed;
}

}  // namespace

UpdateResult UpdateFolder(const DepotManifest& manifest, const std::vector<const DepotManifest*>& olds,
                          const NativePath& folder, const UpdateOptions& options) {
  if (manifest.metadata.filenames_encrypted()) throw std::runtime_error(EncryptedNamesMessage);
  // A store that is not there is a mistake, not a store without chunks.
  for (const StoreSource& store : options.stores)
    if (!store.url) RequireFolder(store.folder.c_str(), BytesFromNative(store.folder));
  const auto& mappings = manifest.payload.mappings();
  const std::vector<TreePath> paths = EntryTreePaths(manifest.payload);
  const size_t entries = paths.size();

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

  const std::vector<EntryState> states = LookAtEntries(tree_ptr, manifest, paths, options.progress);

  UpdateResult result;
  result.entries = entries;
  std::vector<std::optional<EntryFailure>> failures(entries);
  std::vector<bool> to_apply(entries, false);
  std::vector<FileToMake> files;
  {
    // At most one for each file entry that is not intact in bytes and mode: the list is
    // made at its size, not grown by doubling.
    size_t most = 0;
    for (size_t i = 0; i < entries; ++i) {
      const Mapping& entry = mappings[static_cast<int>(i)];
      most += KindOf(entry) == EntryKind::File && (!states[i].intact || !HasMode(states[i].status, ModeOf(entry)));
    }
    files.reserve(most);
  }
  std::vector<bool> mode_only(entries, false);
  ChunkPlaces places;
  const std::set<std::string> leftovers = tree ? StagedLeftovers(*tree) : std::set<std::string>{};
  const auto make_file = [&](size_t i, bool own_bytes) {
    FileToMake& file = files.emplace_back();
    file.index = i;
    file.entry = &mappings[static_cast<int>(i)];
    file.path = &paths[i];
    file.own_bytes = own_bytes;
    file.staged_name = StagedName(KeyOf(paths[i]));
    if (leftovers.count(file.staged_name) != 0)
      file.left = FileToMake::Left::Complete;
    else if (leftovers.count(file.staged_name + StagedPartSuffix) != 0)
      file.left = FileToMake::Left::Part;
  };
  for (size_t i = 0; i < entries; ++i) {
    const Mapping& entry = mappings[static_cast<int>(i)];
    const EntryState& state = states[i];
    if (state.intact) {
      if (KindOf(entry) == EntryKind::File) places.AddFile(paths[i], entry);
      if (KindOf(entry) != EntryKind::File || HasMode(state.status, ModeOf(entry))) {
        ++result.unchanged;
        continue;
      }
      // The mode is set in place, unless the file has other names: one of them may be
      // outside FOLDER, and a mode belongs to the file, not to a name. Such a file gets a
      // new copy of its own.
      uint32_t links = 1;
      try {
        links = tree->OpenRead(paths[i]).Links();
      } catch (const std::system_error& error) {
        failures[i] = Failure(i, FailureReason::Unreadable, error.code().message());
        continue;
      }
      if (links > 1) {
        make_file(i, true);
      } else {
        mode_only[i] = true;
        to_apply[i] = true;
      }
      continue;
    }
    if (state.status.error != 0) {
      failures[i] = Failure(i, FailureReason::Unreadable, SystemErrorText(state.status.error));
    } else if (state.full_folder) {
      failures[i] = Failure(i, FailureReason::Error, FolderInPlaceMessage);
    } else if (KindOf(entry) == EntryKind::File && !CanBuild(entry)) {
      failures[i] = Failure(i, FailureReason::CannotBuild, CannotBuildMessage);
    } else if (KindOf(entry) == EntryKind::File) {
      make_file(i, state.status.kind == PathKind::File);
    } else {
      to_apply[i] = true;
    }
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

  // The staging folder's subfolders that the files to make are staged in.
  if (!options.dry_run) {
    std::set<std::string> buckets;
    for (const FileToMake& file : files) buckets.insert(file.staged_name.substr(0, 2));
    for (const std::string& bucket : buckets) {
      const TreePath path = StagedBucket(bucket);
      const TreeStatus status = tree->Status(path);
      if (status.kind == PathKind::Folder) continue;
      if (status.kind != PathKind::Missing) tree->RemoveAll(path);
      tree->MakeFolder(path);
    }
  }
  BuildOutcome built =
      BuildFiles(tree_ptr, files, places, options.stores, options.http, options.dry_run, options.progress);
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
  std::vector<const FileToMake*> staged_of(entries, nullptr);
  for (size_t f = 0; f < files.size(); ++f) {
    const size_t i = files[f].index;
    if (!built.errors[f].empty()) {
      failures[i] = Failure(i, FailureReason::CannotBuild, std::move(built.errors[f]));
      continue;
    }
    if (built.missing[f].empty()) {
      to_apply[i] = true;
      staged_of[i] = &files[f];
      continue;
    }
    for (const NeededChunk& chunk : built.missing[f])
      if (fetch_seen.insert(chunk.sha).second) result.fetch.push_back(chunk);
    EntryFailure failure = Failure(i, FailureReason::Needs);
    failure.chunks = std::move(built.missing[f]);
    failures[i] = std::move(failure);
  }

  // Whole or not at all: while any entry fails, nothing is put in place, unless asked.
  bool any_failed = false;
  for (size_t i = 0; i < entries; ++i) any_failed = any_failed || failures[i].has_value();
  const bool held = any_failed && !options.partial;

  // Into place, folders before what they hold: only now that every file is made, so that
  // nothing that may still be a source is replaced before it has been read.
  std::vector<size_t> order;
  for (size_t i = 0; i < entries; ++i)
    if (to_apply[i]) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return paths[a].size() < paths[b].size(); });
  if (held) {
    result.held_back = order.size();
    order.clear();
  }
  std::vector<bool> made(entries, false);
  if (options.dry_run) {
    // What the renames would remove, as they would meet it.
    std::set<std::string> ready;
    std::map<std::string, TreePath> changed;
    for (const size_t i : order) {
      const TreePath& path = paths[i];
      MakeFoldersOnTheWay(tree_ptr, true, i, path, ready, changed, result.removed);
      if (KindOf(mappings[static_cast<int>(i)]) == EntryKind::Folder) ready.insert(KeyOf(path));
      const PathKind wanted = PathKindOf(KindOf(mappings[static_cast<int>(i)]));
      const PathKind found = tree_ptr != nullptr ? tree_ptr->Status(path).kind : PathKind::Missing;
      if (found != PathKind::Missing && found != wanted) NoteRemoved(result.removed, i, path, found, wanted);
      made[i] = true;
    }
  } else {
    std::set<std::string> ready;
    std::map<std::string, TreePath> changed;  // folders whose items changed, to be synced
    // The folders first, by depth, with the folders on every entry's way; then the files and
    // links, whose folders are all there by then, put in place on many threads.
    std::vector<size_t> leaves;
    for (const size_t i : order) {
      const TreePath& path = paths[i];
      if (mode_only[i]) {
        try {
          tree->SetMode(path, ModeOf(mappings[static_cast<int>(i)]));
          made[i] = true;
        } catch (const std::system_error& error) {
          failures[i] = Failure(i, FailureReason::Error, error.code().message());
        }
        continue;
      }
      MakeFoldersOnTheWay(tree_ptr, false, i, path, ready, changed, result.removed);
      const TreePath parent(path.begin(), path.end() - 1);
      changed.emplace(KeyOf(parent), parent);
      if (KindOf(mappings[static_cast<int>(i)]) != EntryKind::Folder) {
        leaves.push_back(i);
        continue;
      }
      const TreeStatus status = tree->Status(path);
      if (status.error != 0) RaiseSystemError(status.error, TreePathText(path));
      if (status.kind != PathKind::Folder) {
        if (status.kind != PathKind::Missing) {
          tree->Remove(path);
          NoteRemoved(result.removed, i, path, status.kind, PathKind::Folder);
        }
        tree->MakeFolder(path);
      }
      ready.insert(KeyOf(path));
      made[i] = true;
    }
    std::vector<PlacedLeaf> placed(leaves.size());
    const size_t tasks = (leaves.size() + LeavesPerTask - 1) / LeavesPerTask;
    ParallelFor(ThreadsFor(leaves.size(), 8 * LeavesPerTask, UINT_MAX), tasks, [&](size_t task) {
      const size_t end = std::min(leaves.size(), (task + 1) * LeavesPerTask);
      for (size_t k = task * LeavesPerTask; k < end; ++k) {
        const size_t i = leaves[k];
        placed[k] = PlaceLeaf(*tree, *staging, mappings[static_cast<int>(i)], i, paths[i], staged_of[i]);
      }
    });
    for (size_t k = 0; k < leaves.size(); ++k) {
      const size_t i = leaves[k];
      made[i] = placed[k].made;
      if (placed[k].removed) result.removed.push_back(std::move(*placed[k].removed));
      if (placed[k].failure) failures[i] = std::move(placed[k].failure);
    }
    for (const auto& [key, changed_folder] : changed) tree->SyncFolder(changed_folder);
    bool all_intact = true;
    for (size_t i = 0; i < entries; ++i) all_intact = all_intact && !failures[i].has_value();
    if (all_intact)
      staging->Remove();
    else
      staging->Leave(false);
    // FOLDER itself changed only when an entry was made.
    if (!order.empty()) tree->SyncFolder({});
  }
  leave_on_error.armed = false;

  // In stored order of the entries they made room for.
  std::stable_sort(result.removed.begin(), result.removed.end(),
                   [](const RemovedItem& a, const RemovedItem& b) { return a.index < b.index; });
  for (size_t i = 0; i < entries; ++i) {
    if (made[i]) {
      const bool mode = mode_only[i] || states[i].intact;  // intact but for its mode
      result.made.push_back({i, !mode_only[i] && states[i].status.kind != PathKind::Missing, mode});
    }
    if (failures[i]) result.failures.push_back(std::move(*failures[i]));
  }

  if (options.delete_extra && result.failures.empty() && tree) {
    const std::string staging_key = FoldedName(StagingFolderName);
    const BeneathRoot root(tree->root.c_str(), ShownName(BytesFromNative(tree->root)));
    // Where the manifests and stores of the run lie inside FOLDER, folded.
    std::vector<std::pair<std::string, const RunInput*>> inputs;
    for (const RunInput& input : options.inputs)
      if (const std::optional<std::string> below = PathBelow(input.path, tree->root))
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
      if (!options.dry_run) tree->RemoveAll(path);
      result.deleted.push_back(item);
    }
    if (!options.dry_run && !result.deleted.empty()) tree->SyncFolder({});
  }
  return result;
}
