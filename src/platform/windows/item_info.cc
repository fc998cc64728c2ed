/*
 * Reads an item's size, last write time and flags from Windows, by path or through an open handle,
 * and packs size and time into the same stamp form either way.
 */
#include "platform/item_info.h"

#include <windows.h>

#include "platform/system_error.h"

namespace {

int64_t Ticks(const FILETIME& time) {
  // Widened before the shift, since a 32-bit value cannot be shifted by 32: halves 1 and 5 give
  // 4294967301.
  return static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

}  // namespace

ItemInfo InspectItem(const NativePathChar* path, const std::string& context) {
  // The attributes of the item itself: a symbolic link's own, never its target's.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
    RaiseSystemError(static_cast<int>(GetLastError()), context);
  ItemInfo item;
  item.stamp = {(uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, Ticks(data.ftLastWriteTime)};
  item.read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  item.hidden = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  return item;
}

int StampOfOpenFile(const CheckedFile& file, FileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION info{};
  // A failure is returned as its code, not thrown, and leaves `stamp` as it was.
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(file.handle), &info))
    return static_cast<int>(GetLastError());
  stamp = {(uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, Ticks(info.ftLastWriteTime)};
  return 0;
}
