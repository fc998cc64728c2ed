#include "builder/folder_walk.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "messages/messages.h"
#include "pipeline/parallel.h"
#include "platform/checked_file.h"
#include "platform/folder_listing.h"
#include "platform/system_error.h"
#include "platform/native_text.h"
#include "text/shown_name.h"
#include "text/utf8.h"

namespace {

// One folder of a level, and what listing it found.
struct FolderToList {
  std::string name;  // "" for the build's folder
  NativePath path;
};

[[noreturn]] void Refuse(const NativePath& path, const char* reason) {
  throw std::runtime_error(ShownName(BytesFromNative(path)) + ": " + reason);
}

std::vector<WalkEntry> ListLevelFolder(const FolderToList& folder) {
  const FolderListing listing = ListFolder(folder.path.c_str());
  if (listing.error != 0) RaiseSystemError(listing.error, ShownName(BytesFromNative(folder.path)));
  const std::vector<FolderItem>& items = listing.items;
  std::vector<WalkEntry> entries;
  entries.reserve(items.size());
  for (const FolderItem& item : items) {
    WalkEntry entry;
    entry.path = folder.path;
    AppendPathComponent(entry.path, item.name);
    const std::string component = BytesFromNative(item.name);
    CheckNameComponent(component, entry.path);
    entry.name = folder.name.empty() ? component : folder.name + "/" + component;
    entry.kind = item.kind;
    const std::string context = ShownName(BytesFromNative(entry.path));
    switch (item.kind) {
      case PathKind::File: {
        entry.info = InspectItem(entry.path.c_str(), context);
        // A file that cannot be read is refused now, before anything is written.
        const CheckedFile file(entry.path.c_str());
        if (!file.is_open()) {
          if (file.status.error != 0) RaiseSystemError(file.status.error, context);
          Refuse(entry.path, ChangedWhileReadMessage);
        }
        break;
      }
      case PathKind::Folder:
        entry.info = InspectItem(entry.path.c_str(), context);
        break;
      case PathKind::Link: {
        LinkTarget target = ReadLinkTarget(entry.path.c_str());
        if (target.error != 0) RaiseSystemError(target.error, context);
        if (!target.is_link) Refuse(entry.path, ChangedWhileReadMessage);
        entry.link_target = std::move(target.target);
        break;
      }
      default:
        Refuse(entry.path, NotFileFolderOrLinkMessage);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

void CheckNameComponent(const std::string& component, const NativePath& path) {
  if (!IsValidUtf8(component)) Refuse(path, NameNotUtf8Message);
  for (const char c : component)
    if (c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) Refuse(path, NameCharacterMessage);
}

std::vector<WalkEntry> WalkFolder(const NativePath& folder) {
  std::vector<WalkEntry> all;
  std::vector<FolderToList> level{{"", folder}};
  while (!level.empty()) {
    std::vector<std::vector<WalkEntry>> found(level.size());
    ParallelFor(ThreadsFor(level.size(), 4, UINT_MAX), level.size(),
                [&](size_t i) { found[i] = ListLevelFolder(level[i]); });
    std::vector<FolderToList> next;
    for (std::vector<WalkEntry>& entries : found)
      for (WalkEntry& entry : entries) {
        if (entry.kind == PathKind::Folder) next.push_back({entry.name, entry.path});
        all.push_back(std::move(entry));
      }
    level = std::move(next);
  }
  std::sort(all.begin(), all.end(), [](const WalkEntry& a, const WalkEntry& b) { return a.name < b.name; });
  return all;
}
