#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_error.h"

namespace {

// Linux hands out at most this many bytes per read request, whatever is asked.
constexpr uint32_t MaxReadRequest = 0x7FFFF000;

int Descriptor(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

FileHandle::FileHandle(const NativePathChar* path) {
  int fd = -1;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseLastSystemError();
  handle = fd;
  // A directory opens read-only here, but it is not a file to load; refuse it at the open,
  // with the code that the read would give, whatever size the file system reports for it.
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    const int code = S_ISDIR(info.st_mode) ? EISDIR : errno;
    Close();
    RaiseSystemError(code);
  }
}

uint64_t FileHandle::Size() const {
  struct stat info {};
  if (fstat(Descriptor(handle), &info) != 0) RaiseLastSystemError();
  return static_cast<uint64_t>(info.st_size);
}

uint32_t FileHandle::ReadAt(uint64_t offset, uint8_t* destination, uint32_t count) const {
  const uint32_t request = count < MaxReadRequest ? count : MaxReadRequest;
  for (;;) {
    const ssize_t delivered = pread(Descriptor(handle), destination, request, static_cast<off_t>(offset));
    if (delivered >= 0) return static_cast<uint32_t>(delivered);
    if (errno != EINTR) RaiseLastSystemError();
  }
}

void FileHandle::Close() noexcept {
  if (handle >= 0) {
    close(Descriptor(handle));
    handle = -1;
  }
}
