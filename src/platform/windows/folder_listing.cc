#include "platform/folder_listing.h"

#include <windows.h>

#include <algorithm>
#include <memory>

#include "platform/process.h"
#include "platform/windows/resolve_beneath.h"

namespace {

struct FindCloser {
  void operator()(HANDLE handle) const { FindClose(handle); }
};

PathKind KindOf(const WIN32_FIND_DATAW& item) {
  // The reserved field holds the reparse tag only when the attribute is set. A junction has
  // another tag, so it falls through and counts as a folder.
  if ((item.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && item.dwReserved0 == IO_REPARSE_TAG_SYMLINK)
    return PathKind::Link;
  if (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
  if (item.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
  return PathKind::File;
}

// Opens the search of `pattern`. A folder that another process has open to remove it (a run
// that is ending removes its staging folder when it is empty) refuses to be listed while it
// tries: the search is tried again a few times, with a growing wait of about half a second in all.
HANDLE FindFirst(const NativePath& pattern, WIN32_FIND_DATAW& item) {
  constexpr int Attempts = 12;
  for (int attempt = 1;; ++attempt) {
    const HANDLE first = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &item, FindExSearchNameMatch, nullptr, 0);
    if (first != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt == Attempts)
      return first;
    PauseMilliseconds(1u << std::min(attempt - 1, 7));
  }
}

}  // namespace

FolderListing ListFolder(const NativePathChar* path) {
  FolderListing listing;
  const NativePath pattern = NativePath(path) + L"\\*";
  WIN32_FIND_DATAW item{};
  const HANDLE first = FindFirst(pattern, item);
  if (first == INVALID_HANDLE_VALUE) {
    // Only the root of a drive has no "." to find: nothing found there is an empty folder.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) listing.error = static_cast<int>(GetLastError());
    return listing;
  }
  const std::unique_ptr<void, FindCloser> search(first);
  do {
    const NativePathView name(item.cFileName);
    if (name == L"." || name == L"..") continue;
    listing.items.push_back({NativePath(name), KindOf(item)});
  } while (FindNextFileW(first, &item));
  if (GetLastError() != ERROR_NO_MORE_FILES) listing.error = static_cast<int>(GetLastError());
  return listing;
}

FolderListing ListFolderBeneath(const BeneathRoot& root, NativePathView relative) {
  if (relative.empty()) return ListFolder(root.path.c_str());
  const ResolvedPath resolved = ResolveBeneath(root, relative, LinkRule::Refuse, true);
  if (resolved.error != 0) {
    FolderListing listing;
    listing.error = resolved.error;
    return listing;
  }
  return ListFolder(resolved.path.c_str());
}
