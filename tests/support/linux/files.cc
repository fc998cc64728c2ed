/*
 * Does the file work with direct Linux calls. The plain functions report failure by their result
 * or an exception, while the two mount types keep it in `why` with mounted() false, so that a test
 * can skip. Their destructors unmount only what their own constructor mounted.
 */
#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

bool MakeSparseFile(const std::string& path, uint64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Growing an empty file this way leaves a hole that reads as zeros and takes no data blocks.
  const int truncated = ftruncate(fd, static_cast<off_t>(size));
  close(fd);
  return truncated == 0;
}

bool SyncFile(const std::string& path) {
  // fsync needs no write access on Linux, so a read-only descriptor will do.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

FileState ReadFileState(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path);
  constexpr int64_t Billion = 1000000000;
  // The values follow the order of FileState's members. Each time becomes one count of
  // nanoseconds: 2 s and 5 ns give 2000000005.
  return {static_cast<uint64_t>(info.st_ino), static_cast<uint64_t>(info.st_size), static_cast<uint64_t>(info.st_blocks),
          info.st_mtim.tv_sec * Billion + info.st_mtim.tv_nsec, info.st_ctim.tv_sec * Billion + info.st_ctim.tv_nsec};
}

int OpenHandleCount() {
  int count = 0;
  // The listing's own descriptor is counted too, the same in each call, so compare two counts
  // rather than read one as exact. Names that start with '.' are the folder's "." and ".."
  // entries.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) throw std::runtime_error("cannot list /proc/self/fd");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

bool MakeNamedPipe(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

// The folder `path` must exist already, since mount does not create it.
SmallFileSystem::SmallFileSystem(const std::string& path, uint64_t bytes) : path_(path) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0)
    mounted_ = true;
  else
    why = std::string("cannot mount a tmpfs for the test: ") + std::strerror(errno);
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH takes the mount out of the tree at once, even while a file on it is still open.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

namespace {

// Runs `command` through the shell, its output thrown away; true when it exits 0.
bool Quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Single quotes keep the shell from interpreting the text. A quote inside closes the string, adds
// an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

SharingFileSystem::SharingFileSystem(const std::string& path) : path_(path) {
  // XFS needs 300 MB at least; the image is sparse, so it takes only what is written.
  const std::string image = path + ".xfs-image";
  // The result is ignored: an existing folder is fine, and where none can be made the mount below
  // fails and sets `why`.
  mkdir(path.c_str(), 0755);  // where it is missing
  // Each step needs the one before it, and the first that fails sets `why` and ends the chain.
  if (geteuid() != 0) {
    why = "making a file system that shares blocks needs root";
  } else if (!MakeSparseFile(image, uint64_t{512} << 20)) {
    why = "cannot make the image of a file system that shares blocks";
  } else if (!Quietly("mkfs.xfs -q -m reflink=1 " + Quoted(image))) {
    why = "mkfs.xfs cannot make a file system with reflinks (is xfsprogs installed?)";
  } else if (!Quietly("mount -o loop " + Quoted(image) + " " + Quoted(path))) {
    why = "cannot mount an XFS image on a loop device for the test";
  } else {
    mounted_ = true;
  }
  // A mounted image stays while the loop device holds it.
  unlink(image.c_str());
}

SharingFileSystem::~SharingFileSystem() {
  // The loop device goes with the last use of the mount.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}
