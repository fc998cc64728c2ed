/*
 * Lists everything beneath a root folder, level by level, and returns the entries sorted by stored
 * name. WalkFolder hands the folders of one level to ParallelFor, ListLevelFolder checks and
 * converts the items of each, and the folders among them form the next level. The first two
 * raising functions after the walk's helpers also serve the reading of files, so that an item
 * swapped meanwhile is reported as changed.
 */
#include "builder/folder_walk.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "messages/messages.h"
#include "pipeline/parallel.h"
#include "platform/native_text.h"
#include "platform/system_error.h"
#include "text/shown_name.h"
#include "text/utf8.h"
#include "tree/entry_name.h"

namespace {

// One folder of a level: its stored name ("" for the build's folder) and its path beneath it.
struct FolderToList {
  std::string name;
  NativePath relative;
};

[[noreturn]] void Refuse(const BeneathRoot& root, const NativePath& relative, const char* reason) {
  throw std::runtime_error(ShownPathBeneath(root, relative) + ": " + reason);
}

// The reason a component may not be a stored name's, or nothing.
const char* ComponentFault(const std::string& component) {
  if (!IsValidUtf8(component)) return NameNotUtf8Message;
  // The cast matters where char is signed: bytes from 0x80 up would be negative there, and every
  // non-ASCII name would fail the control character test.
  for (const char c : component)
    if (c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return NameCharacterMessage;
  return nullptr;
}

std::vector<WalkEntry> ListLevelFolder(const BeneathRoot& root, const FolderToList& folder,
                                       const std::vector<ExcludePattern>& excludes) {
  ItemListing listing = ListItemsBeneath(root, folder.relative);
  if (listing.error != 0) RaiseItemFailure(root, folder.relative, PathKind::Folder, listing.error);
  std::vector<WalkEntry> entries;
  entries.reserve(listing.items.size());
  for (ListedItem& item : listing.items) {
    WalkEntry entry;
    entry.relative = folder.relative;
    AppendPathComponent(entry.relative, item.name);
    const std::string component = BytesFromNative(item.name);
    // Items of the build's own folder get no leading '/': `c` stays `c`, while under `a/b` it
    // becomes `a/b/c`.
    entry.name = folder.name.empty() ? component : folder.name + "/" + component;
    // This comes before the checks below, so an excluded item cannot fail the build through its
    // name, kind or error. An excluded folder is never returned, hence never listed, which leaves
    // out all that lies under it.
    if (!excludes.empty() && IsExcluded(excludes, entry.name, item.kind == PathKind::Folder)) continue;
    if (const char* fault = ComponentFault(component)) Refuse(root, entry.relative, fault);
    if (IsWindowsDeviceName(component)) Refuse(root, entry.relative, NameDeviceMessage);
    if (item.error != 0) RaiseItemFailure(root, entry.relative, item.kind, item.error);
    if (item.kind != PathKind::File && item.kind != PathKind::Folder && item.kind != PathKind::Link)
      Refuse(root, entry.relative, NotFileFolderOrLinkMessage);
    entry.kind = item.kind;
    entry.info = item.info;
    entry.link_target = std::move(item.link_target);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

std::string ShownPathBeneath(const BeneathRoot& root, const NativePath& relative) {
  NativePath path = root.path;
  AppendPathComponent(path, relative);
  return ShownName(BytesFromNative(path));
}

void RaiseChangedBeneath(const BeneathRoot& root, const NativePath& relative) {
  Refuse(root, relative, ChangedWhileReadMessage);
}

// Tells a change during the build from a real system failure. A code that means nothing is there
// counts as a change. Otherwise the item is looked at again: if a listed folder is a file by now,
// that is a change too. If this second look fails, or finds the same kind, the first code is the
// one reported.
void RaiseItemFailure(const BeneathRoot& root, const NativePath& relative, PathKind kind, int code) {
  if (NamesNothingThere(code)) RaiseChangedBeneath(root, relative);
  const PathStatus now = StatusBeneath(root, relative, LinkRule::Refuse, false);
  if (now.error == 0 && now.kind != kind) RaiseChangedBeneath(root, relative);
  RaiseSystemError(code, ShownPathBeneath(root, relative));
}

std::vector<WalkEntry> WalkFolder(const BeneathRoot& root, const std::vector<ExcludePattern>& excludes) {
  std::vector<WalkEntry> all;
  std::vector<FolderToList> level{{"", NativePath()}};
  while (!level.empty()) {
    // Each task writes only the slot of its own folder, and the vector keeps its size meanwhile,
    // so no lock is needed.
    std::vector<std::vector<WalkEntry>> found(level.size());
    ParallelFor(ThreadsFor(level.size(), 4, UINT_MAX), level.size(),
                [&](size_t i) { found[i] = ListLevelFolder(root, level[i], excludes); });
    std::vector<FolderToList> next;
    for (std::vector<WalkEntry>& entries : found)
      for (WalkEntry& entry : entries) {
        // Only folders are descended into; a link is recorded as an entry but not followed. The
        // name and path are copied here because the next line moves the entry away.
        if (entry.kind == PathKind::Folder) next.push_back({entry.name, entry.relative});
        all.push_back(std::move(entry));
      }
    level = std::move(next);
  }
  // The order is by bytes of the whole name, not folder by folder: `a`, `a-b`, `a/c`, since '-'
  // sorts before '/'. A folder still precedes its contents, its name being a prefix of theirs.
  std::sort(all.begin(), all.end(), [](const WalkEntry& a, const WalkEntry& b) { return a.name < b.name; });
  return all;
}
