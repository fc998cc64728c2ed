/*
 * Writes a new file under a staged name, then moves it to its target name in one step. The
 * expected order is WriteAll, then SyncAndClose or Close, then one of the renames. Until a rename
 * sets the flag, the destructor unlinks the staged name, so an exception on the way leaves no
 * partial file behind.
 */
#include "platform/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_error.h"

namespace {

int Descriptor(intptr_t handle) { return static_cast<int>(handle); }

// The folder part of `path`: "." when it has none.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/b" has its slash at 0, where substr would give an empty path; "a/b" gives "a".
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

StagedFile::StagedFile(const NativePathChar* staged_path, std::string what) : path(staged_path), context(std::move(what)) {
  int fd = -1;
  do {
    // O_EXCL refuses an existing name. The constructor then throws and no destructor runs, so a
    // file that this object did not create is not unlinked.
    fd = open(staged_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseSystemError(errno, context);
  handle = fd;
}

StagedFile::~StagedFile() {
  if (handle >= 0) close(Descriptor(handle));
  if (!renamed) unlink(path.c_str());
}

void StagedFile::WriteAll(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(Descriptor(handle), data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      RaiseSystemError(errno, context);
    }
    if (written == 0) RaiseSystemError(EIO, context);
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void StagedFile::SyncAndClose() {
  // Data goes to disk before the rename, else a crash could leave the target name on incomplete
  // content.
  if (fsync(Descriptor(handle)) != 0) RaiseSystemError(errno, context);
  Close();
}

void StagedFile::Close() {
  const int fd = Descriptor(handle);
  handle = -1;
  if (close(fd) != 0) RaiseSystemError(errno, context);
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
