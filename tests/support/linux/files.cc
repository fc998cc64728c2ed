#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

bool MakeSparseFile(const std::string& path, uint64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const int truncated = ftruncate(fd, static_cast<off_t>(size));
  close(fd);
  return truncated == 0;
}

bool SyncFile(const std::string& path) {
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
  return {static_cast<uint64_t>(info.st_size), static_cast<uint64_t>(info.st_blocks),
          info.st_mtim.tv_sec * Billion + info.st_mtim.tv_nsec, info.st_ctim.tv_sec * Billion + info.st_ctim.tv_nsec};
}

int OpenHandleCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) throw std::runtime_error("cannot list /proc/self/fd");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

SmallFileSystem::SmallFileSystem(const std::string& path, uint64_t bytes) : path_(path) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0)
    mounted_ = true;
  else
    why = std::string("cannot mount a tmpfs for the test: ") + std::strerror(errno);
}

SmallFileSystem::~SmallFileSystem() {
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}
