/*
 * Stats, restamps, renames and removes files, either by path or by name inside a folder held open,
 * and marks work in progress with locked claim files. Most functions return 0 or an errno value,
 * or carry one in their result; the WorkClaim constructor raises instead. A HeldFolder opens its
 * folder once, and the functions ending in In resolve names against that descriptor, so they stay
 * in the same folder even if its path is later renamed. WorkClaim and ProbeClaim meet on one
 * flock: a claim is live while its creator holds the lock, whatever the file's age.
 */
#include "platform/store_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/open_beneath.h"
#include "platform/linux/path_kind.h"
#include "platform/native_text.h"
#include "platform/system_error.h"

namespace {

// Seconds are widened before the multiplication so that it runs in 64 bits: 2 s and 5 ns give
// 2000000005.
int64_t Nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + static_cast<int64_t>(time.tv_nsec);
}

}  // namespace

// Describes a link itself, not its target. A kind of Missing with a nonzero error means the status
// could not be read, not that the name is free.
PathStatus TimedStatusOf(const NativePathChar* path) {
  struct stat info {};
  if (lstat(path, &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {PathKind::Missing, 0, errno};
  }
  return {KindOf(info.st_mode), static_cast<uint64_t>(info.st_size), 0, 0, Nanoseconds(info.st_mtim)};
}

int64_t FileClockNow() {
  // The kernel stamps files from its coarse clock (or a finer one that never runs behind it).
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return Nanoseconds(now);
}

int RefreshModified(const NativePathChar* path) {
  // Null times set both access and modification time to the present.
  return utimensat(AT_FDCWD, path, nullptr, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int RenameWithoutReplacing(const NativePathChar* from, const NativePathChar* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link fails on an existing name too.
  if (link(from, to) != 0) return errno;
  // Until this unlink the file has both names, so there is no moment without one.
  unlink(from);
  return 0;
}

int RemoveFile(const NativePathChar* path) { return unlink(path) == 0 ? 0 : errno; }

// A failed open does not throw: the positive errno is kept in error, and the functions ending in
// In return it while handle is -1.
HeldFolder::HeldFolder(const BeneathRoot& root, NativePathView relative) : path(root.path) {
  AppendPathComponent(path, relative);
  bool outside = false;
  const int fd = OpenBeneath(static_cast<int>(root.handle), relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                             LinkRule::Refuse, false, outside);
  if (fd < 0)
    error = -fd;
  else
    handle = fd;
}

HeldFolder::~HeldFolder() {
  if (handle != -1) close(static_cast<int>(handle));
}

PathStatus TimedStatusIn(const HeldFolder& folder, const NativePathChar* name) {
  struct stat info {};
  // Even ENOENT from opening the folder is reported as an error here, while a missing name in an
  // open folder gives an empty status.
  if (folder.handle == -1) return {PathKind::Missing, 0, folder.error};
  if (fstatat(static_cast<int>(folder.handle), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {PathKind::Missing, 0, errno};
  }
  return {KindOf(info.st_mode), static_cast<uint64_t>(info.st_size), 0, 0, Nanoseconds(info.st_mtim)};
}

int RefreshModifiedIn(const HeldFolder& folder, const NativePathChar* name) {
  if (folder.handle == -1) return folder.error;
  return utimensat(static_cast<int>(folder.handle), name, nullptr, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int RenameWithoutReplacingIn(const HeldFolder& folder, const NativePathChar* from, const NativePathChar* to) {
  if (folder.handle == -1) return folder.error;
  const int fd = static_cast<int>(folder.handle);
  if (renameat2(fd, from, fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link fails on an existing name too.
  if (linkat(fd, from, fd, to, 0) != 0) return errno;
  unlinkat(fd, from, 0);
  return 0;
}

int RemoveFileIn(const HeldFolder& folder, const NativePathChar* name) {
  if (folder.handle == -1) return folder.error;
  return unlinkat(static_cast<int>(folder.handle), name, 0) == 0 ? 0 : errno;
}

bool IsMissingCode(int code) { return code == ENOENT || code == ENOTDIR; }
bool IsExistsCode(int code) { return code == EEXIST; }

// Raises when the name already exists, since O_EXCL never takes over another's file.
WorkClaim::WorkClaim(const NativePathChar* claim_path, const std::string& context) : path(claim_path) {
  for (;;) {
    int fd = -1;
    do {
      fd = open(claim_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) RaiseSystemError(errno, context);
    // Held from here on; a probe that came between the open and the lock removed the file:
    // then it is made again.
    int locked = -1;
    do {
      locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    struct stat info {};
    if (locked != 0 || fstat(fd, &info) != 0) {
      const int code = errno;
      close(fd);
      unlink(claim_path);
      RaiseSystemError(code, context);
    }
    // A link count of 0 means a probe locked the new file first and unlinked it. A lock on that
    // nameless file would be invisible to later probes, so the loop creates another.
    if (info.st_nlink > 0) {
      handle = fd;
      return;
    }
    close(fd);
  }
}

WorkClaim::~WorkClaim() {
  // The name goes while the lock is still held, so no probe can find this claim under its name and
  // unheld.
  unlink(path.c_str());
  close(static_cast<int>(handle));
}

// Tests the lock without waiting. A file that is already gone counts as removed, with no error.
ClaimProbe ProbeClaim(const NativePathChar* path, bool remove_unheld) {
  ClaimProbe probe;
  // O_NONBLOCK keeps the open from hanging on a FIFO at this name; the regular file check then
  // turns it away.
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    probe.error = errno == ENOENT ? 0 : errno;
    probe.removed = errno == ENOENT;
    return probe;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    probe.error = S_ISREG(info.st_mode) ? errno : EINVAL;
    close(fd);
    return probe;
  }
  probe.modified = Nanoseconds(info.st_mtim);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    probe.held = errno == EWOULDBLOCK;
    probe.error = probe.held ? 0 : errno;
    close(fd);
    return probe;
  }
  if (remove_unheld) {
    // Only the file that was probed, never one made at that name since.
    struct stat now {};
    // The lock is still held here, so a creator waiting in WorkClaim wakes only after the unlink
    // and sees the link count drop to 0. Device and inode must both match, as inode numbers repeat
    // across file systems.
    if (lstat(path, &now) == 0 && now.st_ino == info.st_ino && now.st_dev == info.st_dev && unlink(path) == 0)
      probe.removed = true;
  }
  close(fd);
  return probe;
}
