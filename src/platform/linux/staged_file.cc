#include "platform/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/system_error.h"

namespace {

// The folder part of `path`: "." when it has none.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/b" has its slash at 0, where substr would give an empty path; "a/b" gives "a".
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Cleared once a file system refuses unnamed files, or /proc is missing, so that they are not
// tried again.
std::atomic<bool> unnamed_files_work{true};

// Writes all `size` bytes to `fd`, repeating requests that take less.
void WriteAllTo(int fd, const uint8_t* data, size_t size, const std::string& context) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      RaiseSystemError(errno, context);
    }
    if (written == 0) RaiseSystemError(EIO, context);
    data += written;
    size -= static_cast<size_t>(written);
  }
}

// Closes a descriptor when it goes out of scope.
struct OpenDescriptor {
  int fd;
  ~OpenDescriptor() {
    if (fd >= 0) close(fd);
  }
};

// WriteNewFile through an unnamed file: nothing when unnamed files cannot be had here, else
// whether the file was put in place.
int WriteUnnamedFile(const std::string& target, const uint8_t* data, size_t size, const std::string& context) {
  int fd = -1;
  do {
    fd = open(FolderOf(target).c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // The kernel (EISDIR) or the file system (EOPNOTSUPP) has none.
    if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL) return -1;
    RaiseSystemError(errno, context);
  }
  const OpenDescriptor file{fd};
  WriteAllTo(fd, data, size, context);
  // The unnamed file gets its name; linkat fails on an existing one. Through /proc, since
  // AT_EMPTY_PATH needs a privilege.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return 1;
  if (errno == EEXIST) return 0;
  if (errno == ENOENT && access("/proc/self/fd", F_OK) != 0) return -1;
  RaiseSystemError(errno, context);
}

}  // namespace

bool WriteNewFile(const NativePathChar* target, const NativePathChar* staged_path, const uint8_t* data, size_t size,
                  const std::string& context) {
  if (unnamed_files_work.load(std::memory_order_relaxed)) {
    const int put = WriteUnnamedFile(target, data, size, context);
    if (put >= 0) return put == 1;
    unnamed_files_work.store(false, std::memory_order_relaxed);
  }
  StagedFile staged(staged_path, context);
  staged.WriteAll(data, size);
  staged.Close();
  return staged.RenameIfAbsent(target);
}

StagedFile::StagedFile(const NativePathChar* staged_path, std::string what)
    : path(staged_path), context(std::move(what)), file_(File::CreateNew(staged_path, context)) {}

StagedFile::~StagedFile() {
  file_.Close();
  if (!renamed) unlink(path.c_str());
}

void StagedFile::RenameOver(const NativePathChar* target) {
  if (rename(path.c_str(), target) != 0) RaiseSystemError(errno, context);
  renamed = true;
  // The rename itself reaches the disk with the folder's next sync: ask for it now.
  const int folder = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: the rename has already taken effect, so a failure here is not raised.
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
}

bool StagedFile::RenameIfAbsent(const NativePathChar* target) {
  if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target, RENAME_NOREPLACE) == 0) {
    renamed = true;
    return true;
  }
  if (errno == EEXIST) return false;  // the destructor removes the staged file
  if (errno != EINVAL && errno != ENOSYS) RaiseSystemError(errno, context);
  // A file system without the no-replace rename: a hard link fails on an existing name too.
  if (link(path.c_str(), target) == 0) return true;  // the destructor removes the staged name
  if (errno == EEXIST) return false;
  RaiseSystemError(errno, context);
}

void MakeFolder(const NativePathChar* path, const std::string& context) {
  if (mkdir(path, 0777) == 0) return;
  // Kept because stat may overwrite errno.
  const int code = errno;
  struct stat info {};
  // An existing folder counts as success, also through a link, since stat follows links.
  if (code == EEXIST && stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return;
  RaiseSystemError(code == EEXIST ? ENOTDIR : code, context);
}

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

void RemoveLeftover(const NativePathChar* path) noexcept { unlink(path); }
