/*
 * Lists a store in two steps: ListStoreTop sorts the items at the top into subfolders, claims and
 * others, and ListStoreFolder then reads one subfolder at a time. Results are sorted by name, so
 * they do not depend on the order the system lists them in. A failure at the top raises, while one
 * in a subfolder is returned as a code.
 */
#include "storekeep/store_scan.h"

#include <algorithm>

#include "platform/folder_listing.h"
#include "platform/native_text.h"
#include "platform/system_error.h"

namespace {

bool ByName(const auto& a, const auto& b) { return a.name < b.name; }

}  // namespace

StoreTop ListStoreTop(const NativePath& store) {
  const std::string context = BytesFromNative(store);
  RequireFolder(store.c_str(), context);
  const FolderListing listing = ListFolder(store.c_str());
  if (listing.error != 0) RaiseSystemError(listing.error, context);
  StoreTop top;
  for (const FolderItem& item : listing.items) {
    std::string name = BytesFromNative(item.name);
    // Kind and name must both fit: a regular file named like a subfolder, or a folder whose name
    // starts with ClaimPrefix, ends up in others.
    if (item.kind == PathKind::Folder && IsStoreSubfolderName(name))
      top.subfolders.push_back(std::move(name));
    else if (item.kind == PathKind::File && name.rfind(ClaimPrefix, 0) == 0)
      top.claims.push_back(std::move(name));
    else
      top.others.push_back({std::move(name), item.kind});
  }
  std::sort(top.subfolders.begin(), top.subfolders.end());
  std::sort(top.claims.begin(), top.claims.end());
  // ByName is a template, so its bare name cannot be passed to std::sort; the lambda lets the
  // types be deduced.
  std::sort(top.others.begin(), top.others.end(), [](const auto& a, const auto& b) { return ByName(a, b); });
  return top;
}

StoreFolder ListStoreFolder(const NativePath& store, const std::string& subfolder) {
  NativePath path = store;
  AppendPathComponent(path, NativeFromBytes(subfolder));
  const FolderListing listing = ListFolder(path.c_str());
  StoreFolder folder;
  // Kept for the caller to examine, not raised; the items listed before the failure are still
  // returned.
  folder.error = listing.error;
  folder.items.reserve(listing.items.size());
  for (const FolderItem& item : listing.items) {
    StoreItem stored{BytesFromNative(item.name), item.kind, {}};
    // Anything but a regular file keeps the default parsed value, whatever its name looks like.
    if (item.kind == PathKind::File) stored.parsed = ParseStoreName(subfolder, stored.name);
    folder.items.push_back(std::move(stored));
  }
  std::sort(folder.items.begin(), folder.items.end(), [](const auto& a, const auto& b) { return ByName(a, b); });
  return folder;
}

// An empty subfolder means an item at the top: "ab" and "x" give store/ab/x, while "" and "x" give
// store/x.
NativePath StorePath(const NativePath& store, const std::string& subfolder, const std::string& name) {
  NativePath path = store;
  if (!subfolder.empty()) AppendPathComponent(path, NativeFromBytes(subfolder));
  AppendPathComponent(path, NativeFromBytes(name));
  return path;
}
