#include "platform/item_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/linux/open_beneath.h"

namespace {

FileStamp StampOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_size),
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(info.st_mtim.tv_nsec),
          static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + static_cast<int64_t>(info.st_ctim.tv_nsec),
          static_cast<uint64_t>(info.st_ino)};
}

struct FolderCloser {
  void operator()(DIR* folder) const { closedir(folder); }
};

PathKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return PathKind::File;
  if (S_ISDIR(mode)) return PathKind::Folder;
  if (S_ISLNK(mode)) return PathKind::Link;
  return PathKind::Other;
}

// The target of the link `name` in `folder`; errno when it cannot be read.
int ReadLinkAt(int folder, const char* name, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = readlinkat(folder, name, buffer.data(), buffer.size());
    if (length < 0) return errno;
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      target = std::move(buffer);
      return 0;
    }
    buffer.resize(2 * buffer.size());
  }
}

// Looks at the item `name` of the open folder `fd`, of the type that the listing gave: a
// folder and a link need no status of their own, a file (or an item of unknown type) does.
void LookAt(int fd, unsigned char type, ListedItem& item) {
  const char* name = item.name.c_str();
  if (type == DT_DIR) {
    item.kind = PathKind::Folder;
    return;
  }
  if (type != DT_LNK) {
    struct stat info {};
    if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      item.error = errno;
      return;
    }
    item.kind = KindOf(info.st_mode);
    if (item.kind == PathKind::File || item.kind == PathKind::Folder) {
      item.info.stamp = StampOf(info);
      item.info.executable = (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
      item.info.read_only = (info.st_mode & S_IWUSR) == 0;
    }
    // AT_EACCESS: asked as an open by this process would be, without a change of credentials.
    if (item.kind == PathKind::File && faccessat(fd, name, R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
      item.error = errno;
    if (item.kind != PathKind::Link) return;
  }
  item.kind = PathKind::Link;
  if (const int failed = ReadLinkAt(fd, name, item.link_target); failed != 0) item.error = failed;
}

}  // namespace

ItemListing ListItemsBeneath(const BeneathRoot& root, NativePathView relative) {
  ItemListing listing;
  bool outside = false;
  const int fd = OpenBeneath(static_cast<int>(root.handle), relative.empty() ? NativePathView(".") : relative,
                             O_RDONLY | O_DIRECTORY, LinkRule::Refuse, true, outside);
  if (fd < 0) {
    listing.error = -fd;
    return listing;
  }
  const std::unique_ptr<DIR, FolderCloser> folder(fdopendir(fd));
  if (!folder) {
    listing.error = errno;
    close(fd);
    return listing;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(folder.get());
    if (entry == nullptr) {
      listing.error = errno;
      return listing;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    ListedItem& item = listing.items.emplace_back();
    item.name = entry->d_name;
    LookAt(fd, entry->d_type, item);
  }
}

int StampOfOpenFile(const File& file, FileStamp& stamp) {
  struct stat info {};
  if (fstat(static_cast<int>(file.native_handle()), &info) != 0) return errno;
  stamp = StampOf(info);
  return 0;
}
