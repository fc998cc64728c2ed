/*
 * Reads size, modification time and permission bits of a file, by path or from an open descriptor.
 * Both ways share one conversion, so their stamps can be compared.
 */
#include "platform/item_info.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/system_error.h"

namespace {

FileStamp StampOf(const struct stat& info) {
  // Whole nanoseconds: 2 s and 5 ns give 2000000005.
  return {static_cast<uint64_t>(info.st_size),
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(info.st_mtim.tv_nsec)};
}

}  // namespace

ItemInfo InspectItem(const NativePathChar* path, const std::string& context) {
  struct stat info {};
  // lstat describes a link itself, not its target.
  if (lstat(path, &info) != 0) RaiseSystemError(errno, context);
  ItemInfo item;
  item.stamp = StampOf(info);
  item.executable = (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  item.read_only = (info.st_mode & S_IWUSR) == 0;
  return item;
}

int StampOfOpenFile(const CheckedFile& file, FileStamp& stamp) {
  struct stat info {};
  if (fstat(static_cast<int>(file.handle), &info) != 0) return errno;
  stamp = StampOf(info);
  return 0;
}
