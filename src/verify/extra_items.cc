/*
 * Finds what lies under a folder without being named by a mapping. The manifest's names go into
 * two sets first, then the folder is walked from the top and each item's path is looked up in
 * them. Both passes join components with '/', so equal paths are equal strings.
 */
#include "verify/extra_items.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "platform/folder_listing.h"
#include "platform/native_text.h"
#include "platform/system_error.h"
#include "verify/entry_name.h"

std::vector<ExtraItem> FindExtraItems(const ContentManifestPayload& payload, const NativePath& folder) {
  // Every safe name, and every folder on the way to one.
  std::unordered_set<std::string> named, holding;
  for (const auto& entry : payload.mappings()) {
    const EntryPath name = ParseEntryName(entry.filename(), WindowsFileNames);
    // An unsafe name names nothing here, so it cannot keep an item on disk from being listed.
    if (!name.safe) continue;
    std::string path;
    for (const std::string_view component : name.components) {
      // For "a/b/c" this puts "a" and "a/b" in holding, and "a/b/c" goes in named.
      if (!path.empty()) {
        holding.insert(path);
        path += '/';
      }
      path.append(component);
    }
    named.insert(std::move(path));
  }
  std::vector<ExtraItem> extra;
  // Folders still to search: their native path and their path relative to `folder`.
  std::vector<std::pair<NativePath, std::string>> pending{{folder, std::string()}};
  while (!pending.empty()) {
    // Moved out before pop_back destroys the element; the loop below also adds to pending.
    auto [native, relative] = std::move(pending.back());
    pending.pop_back();
    const FolderListing listing = ListFolder(native.c_str());
    // Not the end of this folder: items that the listing did return are still gone through.
    if (listing.error != 0) extra.push_back({relative.empty() ? "." : relative, SystemErrorText(listing.error)});
    for (const FolderItem& item : listing.items) {
      const std::string path = (relative.empty() ? std::string() : relative + "/") + BytesFromNative(item.name);
      const bool is_named = named.contains(path) || holding.contains(path);
      if (item.kind == PathKind::Folder && is_named) {
        NativePath inner = native;
        AppendPathComponent(inner, item.name);
        pending.emplace_back(std::move(inner), path);
      } else if (!is_named) {
        // An extra folder is not added to pending, so its contents are not listed one by one.
        extra.push_back({path, std::string()});
      }
    }
  }
  // The walk takes the last folder added first, so the order found means nothing to a reader.
  std::sort(extra.begin(), extra.end(), [](const ExtraItem& a, const ExtraItem& b) { return a.name < b.name; });
  return extra;
}
