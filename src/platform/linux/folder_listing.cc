/*
 * Lists the names in a folder with the kind of each, a link being reported as a link. Both entry
 * points only differ in how they open the folder: ListFolder by plain path, following links,
 * ListFolderBeneath from a root and through no link. Either result goes to ListOpenFolder, which
 * reads to the end and closes the stream.
 */
#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/linux/open_beneath.h"

namespace {

struct FolderCloser {
  void operator()(DIR* folder) const { closedir(folder); }
};

PathKind KindOf(unsigned char type, int folder_fd, const char* name) {
  switch (type) {
    case DT_REG: return PathKind::File;
    case DT_DIR: return PathKind::Folder;
    case DT_LNK: return PathKind::Link;
    case DT_UNKNOWN: break;  // the file system does not say: ask for the item itself
    default: return PathKind::Other;
  }
  // An item removed since it was listed fails here and stays in the listing as Other.
  struct stat info {};
  if (fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return PathKind::Other;
  if (S_ISREG(info.st_mode)) return PathKind::File;
  if (S_ISDIR(info.st_mode)) return PathKind::Folder;
  if (S_ISLNK(info.st_mode)) return PathKind::Link;
  return PathKind::Other;
}

// The items of the open `folder` (nothing when it did not open, with the system's code), which
// it closes.
FolderListing ListOpenFolder(DIR* opened, int open_error) {
  FolderListing listing;
  const std::unique_ptr<DIR, FolderCloser> folder(opened);
  if (!folder) {
    listing.error = open_error;
    return listing;
  }
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart. After a failure, the items read so far are kept beside the code.
    errno = 0;
    const dirent* item = readdir(folder.get());
    if (item == nullptr) {
      listing.error = errno;
      return listing;
    }
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    listing.items.push_back({item->d_name, KindOf(item->d_type, dirfd(folder.get()), item->d_name)});
  }
}

}  // namespace

FolderListing ListFolder(const NativePathChar* path) {
  DIR* folder = opendir(path);
  return ListOpenFolder(folder, folder ? 0 : errno);
}

FolderListing ListFolderBeneath(const BeneathRoot& root, NativePathView relative) {
  bool outside = false;
  // An empty path would fail with ENOENT, so the root itself is asked for as ".".
  const int fd = OpenBeneath(static_cast<int>(root.handle), relative.empty() ? NativePathView(".") : relative,
                             O_RDONLY | O_DIRECTORY, LinkRule::Refuse, true, outside);
  if (fd < 0) return ListOpenFolder(nullptr, -fd);
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    // A failed fdopendir leaves the descriptor with the caller, and close may overwrite errno, so
    // the code is saved first.
    const int code = errno;
    close(fd);
    return ListOpenFolder(nullptr, code);
  }
  return ListOpenFolder(folder, 0);
}
