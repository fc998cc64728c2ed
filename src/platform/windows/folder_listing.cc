#include "platform/folder_listing.h"

#include <windows.h>

#include <memory>

#include "platform/system_error.h"
#include "platform/windows/resolve_beneath.h"

namespace {

struct FindCloser {
  void operator()(HANDLE handle) const { FindClose(handle); }
};

PathKind KindOf(const WIN32_FIND_DATAW& item) {
  if ((item.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && item.dwReserved0 == IO_REPARSE_TAG_SYMLINK)
    return PathKind::Link;
  if (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
  if (item.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
  return PathKind::File;
}

}  // namespace

std::vector<FolderItem> ListFolder(const NativePathChar* path, const std::string& context) {
  const NativePath pattern = NativePath(path) + L"\\*";
  WIN32_FIND_DATAW item{};
  const HANDLE first = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &item, FindExSearchNameMatch, nullptr, 0);
  if (first == INVALID_HANDLE_VALUE) RaiseSystemError(static_cast<int>(GetLastError()), context);
  const std::unique_ptr<void, FindCloser> search(first);
  std::vector<FolderItem> items;
  do {
    const NativePathView name(item.cFileName);
    if (name == L"." || name == L"..") continue;
    items.push_back({NativePath(name), KindOf(item)});
  } while (FindNextFileW(first, &item));
  if (GetLastError() != ERROR_NO_MORE_FILES) RaiseSystemError(static_cast<int>(GetLastError()), context);
  return items;
}

std::vector<FolderItem> ListFolderBeneath(const BeneathRoot& root, NativePathView relative,
                                          const std::string& context) {
  if (relative.empty()) return ListFolder(root.path.c_str(), context);
  const ResolvedPath resolved = ResolveBeneath(root, relative, LinkRule::Refuse, true);
  if (resolved.error != 0) RaiseSystemError(resolved.error, context);
  return ListFolder(resolved.path.c_str(), context);
}
