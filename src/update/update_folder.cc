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

// Makes sure that every folder on the way to `path` is a folder, made where missing and in
// place of a file or link that stands there (never entered).
void MakeFoldersOnTheWay(const FolderTree& tree, const TreePath& path, std::set<std::string>& ready,
                         std::map<std::string, TreePath>& changed) {
  TreePath prefix;
  for (size_t k = 0; k + 1 < path.size(); ++k) {
    prefix.push_back(path[k]);
    const std::string key = KeyOf(prefix);
    if (ready.count(key) != 0) continue;
    const TreeStatus status = tree.Status(prefix);
    if (status.error != 0) RaiseSystemError(status.error, TreePathText(prefix));
    if (status.kind != PathKind::Folder) {
      if (status.kind != PathKind::Missing) tree.Remove(prefix);
      tree.MakeFolder(prefix);
      const TreePath parent(prefix.begin(), prefix.end() - 1);
      changed.emplace(KeyOf(parent), parent);
    }
    ready.insert(key);
  }
}

}  // namespace

UpdateResult UpdateFolder(const DepotManifest& manifest, const std::vector<const DepotManifest*>& olds,
                          const NativePath& folder, const UpdateOptions& options) {
  if (manifest.metadata.filenames_encrypted()) throw std::runtime_error(EncryptedNamesMessage);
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
  // Until the first rename into place, a run that fails takes away what it staged.
  struct AbandonOnError {
    std::optional<Staging>& staging;
    bool armed = true;
    ~AbandonOnError() {
      if (armed && staging) staging->Abandon();
    }
  } abandon_on_error{staging};

  const std::vector<EntryState> states = LookAtEntries(tree_ptr, manifest, paths, options.progress);

  UpdateResult result;
  result.entries = entries;
  std::vector<std::optional<EntryFailure>> failures(entries);
  std::vector<bool> to_apply(entries, false);
  std::vector<FileToMake> files;
  ChunkPlaces places;
  for (size_t i = 0; i < entries; ++i) {
    const Mapping& entry = mappings[static_cast<int>(i)];
    const EntryState& state = states[i];
    if (state.intact) {
      ++result.unchanged;
      if (KindOf(entry) != EntryKind::File) continue;
      places.AddFile(paths[i], entry);
      if (options.dry_run || HasMode(state.status, ModeOf(entry))) continue;
      try {
        tree->SetMode(paths[i], ModeOf(entry));
      } catch (const std::system_error& error) {
        --result.unchanged;
        failures[i] = Failure(i, FailureReason::Error, error.code().message());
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
      FileToMake& file = files.emplace_back();
      file.index = i;
      file.entry = &entry;
      file.path = &paths[i];
      file.own_bytes = state.status.kind == PathKind::File;
      const std::string key = KeyOf(paths[i]);
      file.staged = {NativeFromBytes(StagingFolderName), NativeFromBytes(StagedName(key))};
      file.staged_part = {NativeFromBytes(StagingFolderName), NativeFromBytes(StagedName(key, ".part"))};
    } else {
      to_apply[i] = true;
    }
  }
  // The files that older versions of the depot place chunks in, and the complete copies an
  // earlier run left staged.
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
  for (const FileToMake& file : files)
    if (leftovers.count(BytesFromNative(file.staged.back())) != 0) places.AddFile(file.staged, *file.entry);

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
  std::vector<const TreePath*> staged_of(entries, nullptr);
  for (size_t f = 0; f < files.size(); ++f) {
    const size_t i = files[f].index;
    if (built.missing[f].empty()) {
      to_apply[i] = true;
      staged_of[i] = &files[f].staged;
      continue;
    }
    for (const NeededChunk& chunk : built.missing[f])
      if (fetch_seen.insert(chunk.sha).second) result.fetch.push_back(chunk);
    EntryFailure failure = Failure(i, FailureReason::Needs);
    failure.chunks = std::move(built.missing[f]);
    failures[i] = std::move(failure);
  }

  // Into place, folders before what they hold: only now that every file is made, so that
  // nothing that may still be a source is replaced before it has been read.
  std::vector<size_t> order;
  for (size_t i = 0; i < entries; ++i)
    if (to_apply[i]) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return paths[a].size() < paths[b].size(); });
  std::vector<bool> made(entries, false);
  // From here on, a run that fails leaves what is still staged for the next one.
  abandon_on_error.armed = false;
  if (options.dry_run) {
    for (const size_t i : order) made[i] = true;
  } else {
    std::set<std::string> ready;
    std::map<std::string, TreePath> changed;  // folders whose items changed, to be synced
    for (const size_t i : order) {
      const Mapping& entry = mappings[static_cast<int>(i)];
      const TreePath& path = paths[i];
      MakeFoldersOnTheWay(*tree, path, ready, changed);
      const TreeStatus status = tree->Status(path);
      if (status.error != 0) RaiseSystemError(status.error, TreePathText(path));
      const TreePath parent(path.begin(), path.end() - 1);
      changed.emplace(KeyOf(parent), parent);
      if (KindOf(entry) == EntryKind::Folder) {
        if (status.kind != PathKind::Folder) {
          if (status.kind != PathKind::Missing) tree->Remove(path);
          tree->MakeFolder(path);
        }
        ready.insert(KeyOf(path));
        made[i] = true;
        continue;
      }
      try {
        if (status.kind == PathKind::Folder) tree->Remove(path);  // empty: a full one failed above
        if (KindOf(entry) == EntryKind::Link) {
          const TreePath staged = staging->Path(StagedName(KeyOf(path), ".link"));
          tree->RemoveAll(staged);
          tree->MakeLink(staged, entry.linktarget());
          tree->Rename(staged, path);
        } else {
          tree->Rename(*staged_of[i], path);
        }
        made[i] = true;
      } catch (const std::system_error& error) {
        // What stands there or the system keeps this entry from being made; it keeps what
        // it held, and the other entries go on.
        failures[i] = Failure(i, FailureReason::Error, error.code().message());
      }
    }
    for (const auto& [key, changed_folder] : changed) tree->SyncFolder(changed_folder);
    staging->Remove();
    // The staging folder came and went; FOLDER itself changed only when an entry was made.
    if (!order.empty()) tree->SyncFolder({});
  }

  for (size_t i = 0; i < entries; ++i) {
    if (made[i])
      result.made.push_back({i, states[i].status.kind != PathKind::Missing});
    if (failures[i]) result.failures.push_back(std::move(*failures[i]));
  }

  if (options.delete_extra && result.failures.empty() && tree) {
    const std::string staging_key = FoldedName(StagingFolderName);
    const BeneathRoot root(tree->root.c_str(), ShownName(BytesFromNative(tree->root)));
    for (const ExtraItem& extra : FindExtraItems(manifest.payload, root)) {
      // A folder that could not be listed is no item to remove.
      if (!extra.error.empty()) continue;
      const std::string& item = extra.name;
      if (FoldedName(item.substr(0, item.find('/'))) == staging_key) continue;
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
