#include "platform/folder_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/linux/open_beneath.h"
#include "platform/linux/path_kind.h"
#include "platform/native_text.h"
#include "platform/system_error.h"

namespace {

// A descriptor this code opened, closed when it goes; or the tree's own, borrowed.
struct Fd {
  int fd = -1;
  bool owned = false;
  Fd() = default;
  Fd(int descriptor, bool own) : fd(descriptor), owned(own) {}
  Fd(Fd&& other) noexcept : fd(other.fd), owned(other.owned) { other.owned = false; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (owned && fd >= 0) close(fd);
      fd = other.fd;
      owned = other.owned;
      other.owned = false;
    }
    return *this;
  }
  ~Fd() {
    if (owned && fd >= 0) close(fd);
  }
};

// Opens the folder made of the first `count` components of `path` below `root`, as a
// descriptor for the *at calls, following no link. -1 with errno set when it does not open:
// ELOOP or ENOTDIR when a component on the way is a link or no folder.
Fd OpenFolderBeneath(int root, const TreePath& path, size_t count) {
  if (count == 0) return {root, false};
  std::string joined;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) joined += '/';
    joined += path[i];
  }
  bool outside = false;
  const int fd = OpenBeneath(root, joined, O_RDONLY | O_DIRECTORY, LinkRule::Refuse, false, outside);
  if (fd >= 0) return {fd, true};
  errno = -fd;
  return {-1, false};
}

[[noreturn]] void Raise(const TreePath& path) { RaiseSystemError(errno, TreePathText(path)); }

// The folder that holds the last component of `path`, opened; raises when it does not open.
Fd ParentOf(const FolderTree& tree, const TreePath& path) {
  Fd parent = OpenFolderBeneath(static_cast<int>(tree.handle), path, path.size() - 1);
  if (parent.fd < 0) Raise(path);
  return parent;
}

mode_t ModeBits(const FileMode& mode) {
  mode_t bits = mode.executable ? 0755 : 0644;
  if (mode.read_only) bits &= ~mode_t{0222};
  return bits;
}

// The names in the open folder `folder` but "." and "..".
std::vector<std::string> NamesIn(int folder, const std::string& context) {
  const int listing_fd = dup(folder);
  if (listing_fd < 0) RaiseSystemError(errno, context);
  DIR* listing = fdopendir(listing_fd);
  if (listing == nullptr) {
    close(listing_fd);
    RaiseSystemError(errno, context);
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> owner(listing, closedir);
  // fdopendir shares the offset of the descriptor it was given with `folder`'s duplicate:
  // a folder listed again after its items changed is read from its start.
  rewinddir(listing);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* item = readdir(listing);
    if (item == nullptr) {
      if (errno != 0) RaiseSystemError(errno, context);
      return names;
    }
    if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) names.emplace_back(item->d_name);
  }
}

// Removes everything in the open folder `top`, links removed and never entered, depth first
// with one descriptor for the folder being emptied (and `top`'s own, borrowed) whatever the
// depth: a folder is entered from its parent without following links and left by "..",
// which must be the very folder it was entered from (device and inode), else the tree
// moved meanwhile and the removal stops with ESTALE.
void EmptyFolder(int top, const std::string& context) {
  struct Level {
    std::string name;  // of this folder in its parent
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> names;  // items still to remove, last first
  };
  const auto identify = [](int fd, Level& level, const std::string& where) {
    struct stat info {};
    if (fstat(fd, &info) != 0) RaiseSystemError(errno, where);
    level.device = info.st_dev;
    level.inode = info.st_ino;
  };
  std::vector<Level> levels(1);
  identify(top, levels[0], context);
  levels[0].names = NamesIn(top, context);
  std::string where = context;
  Fd current(top, false);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.names.empty()) {
      if (levels.size() == 1) break;
      // This folder is empty: back to its parent, then remove it there.
      const int up = openat(current.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (up < 0) RaiseSystemError(errno, where);
      Fd parent(up, true);
      const std::string name = std::move(level.name);
      levels.pop_back();
      where.resize(where.size() - name.size() - 1);
      struct stat info {};
      if (fstat(parent.fd, &info) != 0) RaiseSystemError(errno, where);
      if (info.st_dev != levels.back().device || info.st_ino != levels.back().inode) RaiseSystemError(ESTALE, where);
      // Back at the top, its own descriptor again.
      current = levels.size() == 1 ? Fd(top, false) : std::move(parent);
      if (unlinkat(current.fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        RaiseSystemError(errno, where + "/" + name);
      continue;
    }
    const std::string name = std::move(level.names.back());
    level.names.pop_back();
    const std::string item_context = where + "/" + name;
    struct stat info {};
    if (fstatat(current.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      RaiseSystemError(errno, item_context);
    }
    if (!S_ISDIR(info.st_mode)) {
      if (unlinkat(current.fd, name.c_str(), 0) != 0 && errno != ENOENT) RaiseSystemError(errno, item_context);
      continue;
    }
    const int inner = openat(current.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) RaiseSystemError(errno, item_context);
    Fd entered(inner, true);
    Level next;
    next.name = name;
    identify(entered.fd, next, item_context);
    next.names = NamesIn(entered.fd, item_context);
    levels.push_back(std::move(next));
    where = item_context;
    current = std::move(entered);
  }
}

}  // namespace

// A file's mode is set by the rule of the tree's modes, ModeBits.
void File::SetMode(const FileMode& mode) const {
  if (fchmod(static_cast<int>(handle), ModeBits(mode)) != 0) RaiseSystemError(errno, context);
}

void TreeLock::Release() noexcept {
  if (handle != -1) close(static_cast<int>(handle));  // closing the last descriptor drops the flock
  handle = -1;
}

FolderTree::FolderTree(const NativePath& path, bool create) : root(path) {
  const std::string context = BytesFromNative(path);
  if (create) {
    if (mkdir(path.c_str(), 0755) == 0) {
      if (chmod(path.c_str(), 0755) != 0) RaiseSystemError(errno, context);
    } else if (errno != EEXIST) {
      RaiseSystemError(errno, context);
    }
  }
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseSystemError(errno, context);
  handle = fd;
}

FolderTree::~FolderTree() {
  if (handle != -1) close(static_cast<int>(handle));
}

PathStatus FolderTree::Status(const TreePath& path) const {
  const Fd parent = OpenFolderBeneath(static_cast<int>(handle), path, path.size() - 1);
  if (parent.fd < 0) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) return {};  // the way is blocked
    return {PathKind::Missing, 0, errno};
  }
  struct stat info {};
  if (fstatat(parent.fd, path.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return {PathKind::Missing, 0, errno};
  }
  return {KindOf(info.st_mode), static_cast<uint64_t>(info.st_size), 0, info.st_mode & 07777u};
}

bool HasMode(const PathStatus& status, const FileMode& mode) { return status.mode_bits == ModeBits(mode); }

LinkTarget FolderTree::ReadLink(const TreePath& path) const {
  const Fd parent = OpenFolderBeneath(static_cast<int>(handle), path, path.size() - 1);
  if (parent.fd < 0) return {false, {}, errno};
  std::vector<char> target(256);
  for (;;) {
    const ssize_t length = readlinkat(parent.fd, path.back().c_str(), target.data(), target.size());
    if (length < 0) return {false, {}, errno};
    if (static_cast<size_t>(length) < target.size()) return {true, std::string(target.data(), size_t(length)), 0};
    target.resize(2 * target.size());
  }
}

File FolderTree::OpenRegular(const TreePath& path, bool write) const {
  const int access = write ? O_RDWR : O_RDONLY;
  const Fd parent = ParentOf(*this, path);
  File file;
  file.context = TreePathText(path);
  // What stands there is looked at through a handle that opens nothing (O_PATH), and only a
  // regular file is then opened, through that same handle: a device or a pipe put
  // there is never opened, whatever its open would do.
  int fd;
  do {
    fd = openat(parent.fd, path.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Raise(path);
  const Fd looked(fd, true);
  struct stat info {};
  if (fstat(looked.fd, &info) != 0) Raise(path);
  if (S_ISLNK(info.st_mode)) RaiseSystemError(ELOOP, file.context);
  if (!S_ISREG(info.st_mode)) RaiseSystemError(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, file.context);
  const std::string reopen = "/proc/self/fd/" + std::to_string(looked.fd);
  do {
    fd = open(reopen.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOENT) {
    // No /proc: the name is opened again, without waiting, and must give the same file.
    do {
      fd = openat(parent.fd, path.back().c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) Raise(path);
  file.handle = fd;
  struct stat opened {};
  if (fstat(fd, &opened) != 0) Raise(path);
  if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) RaiseSystemError(EAGAIN, file.context);
  return file;
}

File FolderTree::Create(const TreePath& path, bool replace) const {
  const Fd parent = ParentOf(*this, path);
  File file;
  file.context = TreePathText(path);
  int fd;
  for (bool replaced = false;;) {
    do {
      fd = openat(parent.fd, path.back().c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST || !replace || replaced) break;
    RemoveAll(path);
    replaced = true;
  }
  if (fd < 0) Raise(path);
  file.handle = fd;
  return file;
}

void FolderTree::MakeFolder(const TreePath& path) const {
  const Fd parent = ParentOf(*this, path);
  if (mkdirat(parent.fd, path.back().c_str(), 0755) != 0) Raise(path);
  if (fchmodat(parent.fd, path.back().c_str(), 0755, AT_SYMLINK_NOFOLLOW) != 0) Raise(path);
}

void FolderTree::MakeLink(const TreePath& path, const std::string& target) const {
  const Fd parent = ParentOf(*this, path);
  if (symlinkat(target.c_str(), parent.fd, path.back().c_str()) != 0) Raise(path);
}

void FolderTree::Remove(const TreePath& path) const {
  const Fd parent = ParentOf(*this, path);
  struct stat info {};
  if (fstatat(parent.fd, path.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) Raise(path);
  if (unlinkat(parent.fd, path.back().c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0) Raise(path);
}

bool FolderTree::RemoveEmptyFolder(const TreePath& path) const {
  const Fd parent = ParentOf(*this, path);
  if (unlinkat(parent.fd, path.back().c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  if (errno == ENOTEMPTY || errno == EEXIST) return false;
  Raise(path);
}

void FolderTree::RemoveAll(const TreePath& path) const {
  const Fd parent = ParentOf(*this, path);
  struct stat info {};
  if (fstatat(parent.fd, path.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    Raise(path);
  }
  if (S_ISDIR(info.st_mode)) {
    const int inner = openat(parent.fd, path.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) Raise(path);
    const Fd owned(inner, true);
    EmptyFolder(inner, TreePathText(path));
  }
  if (unlinkat(parent.fd, path.back().c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0) Raise(path);
}

void FolderTree::Rename(const TreePath& from, const TreePath& to) const {
  const Fd from_parent = ParentOf(*this, from);
  const Fd to_parent = ParentOf(*this, to);
  if (renameat(from_parent.fd, from.back().c_str(), to_parent.fd, to.back().c_str()) != 0) Raise(to);
}

void FolderTree::SetMode(const TreePath& path, const FileMode& mode) const {
  const Fd parent = ParentOf(*this, path);
  if (fchmodat(parent.fd, path.back().c_str(), ModeBits(mode), AT_SYMLINK_NOFOLLOW) != 0) Raise(path);
}

void FolderTree::SyncFolder(const TreePath& path) const {
  const Fd folder = OpenFolderBeneath(static_cast<int>(handle), path, path.size());
  if (folder.fd < 0) Raise(path);
  if (fsync(folder.fd) != 0) Raise(path);
}

bool FolderTree::CanSyncAll() const { return true; }

void FolderTree::SyncAll() const {
  if (syncfs(static_cast<int>(handle)) != 0) RaiseSystemError(errno, BytesFromNative(root));
}

std::vector<FolderItem> FolderTree::List(const TreePath& path) const {
  const Fd folder = OpenFolderBeneath(static_cast<int>(handle), path, path.size());
  if (folder.fd < 0) Raise(path);
  const int listing_fd = dup(folder.fd);
  if (listing_fd < 0) Raise(path);
  DIR* listing = fdopendir(listing_fd);
  if (listing == nullptr) {
    close(listing_fd);
    Raise(path);
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> owner(listing, closedir);
  std::vector<FolderItem> items;
  for (;;) {
    errno = 0;
    const dirent* item = readdir(listing);
    if (item == nullptr) {
      if (errno != 0) Raise(path);
      return items;
    }
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    struct stat info {};
    const PathKind kind =
        fstatat(folder.fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 ? KindOf(info.st_mode) : PathKind::Other;
    items.push_back({item->d_name, kind});
  }
}

TreeLock FolderTree::TryLock(const TreePath& path) const {
  const Fd parent = ParentOf(*this, path);
  int fd;
  do {
    fd = openat(parent.fd, path.back().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Raise(path);
  TreeLock lock;
  lock.handle = fd;
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) {
      lock.Release();
      return lock;
    }
    Raise(path);
  }
  // A run that was ending may have removed the file between its open and the lock here: a
  // lock on a removed file holds nothing, so it counts as held by another.
  struct stat info {};
  if (fstat(fd, &info) != 0) Raise(path);
  if (info.st_nlink == 0) lock.Release();
  return lock;
}

void FolderTree::RemoveLockFile(const TreePath& path, TreeLock& lock) const {
  // The file goes first, while the lock is held: a run that opened it meanwhile finds its
  // lock on a removed file and stops.
  Remove(path);
  lock.Release();
}

const bool NamesAreTheirKeys = true;

std::string FoldedName(const std::string& name) { return name; }
