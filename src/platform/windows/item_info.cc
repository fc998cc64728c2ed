#include "platform/item_info.h"

#include <windows.h>

#include "platform/folder_listing.h"
#include "platform/native_text.h"
#include "platform/windows/resolve_beneath.h"

namespace {

int64_t Ticks(const FILETIME& time) {
  // Widened before the shift, since a 32-bit value cannot be shifted by 32: halves 1 and 5 give
  // 4294967301.
  return static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

// The stamp and the attributes of an open file.
int InfoOfOpenFile(HANDLE file, FileStamp& stamp, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandle(file, &info) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
    return static_cast<int>(GetLastError());
  stamp = {(uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, Ticks(info.ftLastWriteTime),
           basic.ChangeTime.QuadPart, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  attributes = info.dwFileAttributes;
  return 0;
}

// Looks at the item of the listed folder at `path`: a file through a handle opened for
// reading (which also says that it may be read), a folder by its attributes, a link by its
// target.
void LookAt(const NativePath& path, ListedItem& item) {
  if (item.kind == PathKind::Link) {
    LinkTarget target = ReadLinkTarget(path.c_str());
    if (target.error != 0 || !target.is_link) item.error = target.error != 0 ? target.error : ERROR_FILE_NOT_FOUND;
    item.link_target = std::move(target.target);
    return;
  }
  if (item.kind == PathKind::Folder) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      item.error = static_cast<int>(GetLastError());
      return;
    }
    item.info.hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    return;
  }
  if (item.kind != PathKind::File) return;
  const File file = File::TryOpen(path.c_str());
  if (!file.is_open()) {
    if (file.status.error != 0)
      item.error = file.status.error;
    else
      item.kind = file.status.kind == PathKind::Missing ? PathKind::Other : file.status.kind;
    return;
  }
  DWORD attributes = 0;
  item.error = InfoOfOpenFile(reinterpret_cast<HANDLE>(file.native_handle()), item.info.stamp, attributes);
  item.info.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  item.info.hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

}  // namespace

ItemListing ListItemsBeneath(const BeneathRoot& root, NativePathView relative) {
  ItemListing listing;
  NativePath folder = root.path;
  if (!relative.empty()) {
    const ResolvedPath resolved = ResolveBeneath(root, relative, LinkRule::Refuse, true);
    if (resolved.error != 0) {
      listing.error = resolved.error;
      return listing;
    }
    folder = resolved.path;
  }
  FolderListing found = ListFolder(folder.c_str());
  listing.error = found.error;
  listing.items.reserve(found.items.size());
  for (FolderItem& each : found.items) {
    ListedItem& item = listing.items.emplace_back();
    item.name = std::move(each.name);
    item.kind = each.kind;
    NativePath path = folder;
    AppendPathComponent(path, item.name);
    LookAt(path, item);
  }
  return listing;
}

int StampOfOpenFile(const File& file, FileStamp& stamp) {
  DWORD attributes = 0;
  return InfoOfOpenFile(reinterpret_cast<HANDLE>(file.native_handle()), stamp, attributes);
}
