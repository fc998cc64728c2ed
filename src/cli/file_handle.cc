#include "cli/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace {

[[noreturn]] void RaiseLastError() { throw std::system_error(errno, std::system_category()); }

// Linux hands out at most this many bytes per read request, whatever is asked.
constexpr uint32_t MaxReadRequest = 0x7FFFF000;

}  // namespace

FileHandle::FileHandle(const char* path) {
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseLastError();
  // A directory opens read-only here, but it is not a file to load; refuse it at the open,
  // with the code that the read would give, whatever size the file system reports for it.
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    const int code = S_ISDIR(info.st_mode) ? EISDIR : errno;
    Close();
    throw std::system_error(code, std::system_category());
  }
}

uint64_t FileHandle::Size() const {
  struct stat info {};
  if (fstat(fd, &info) != 0) RaiseLastError();
  return static_cast<uint64_t>(info.st_size);
}

uint32_t FileHandle::Read(uint8_t* destination, uint32_t count) const {
  const uint32_t request = count < MaxReadRequest ? count : MaxReadRequest;
  for (;;) {
    const ssize_t delivered = read(fd, destination, request);
    if (delivered >= 0) return static_cast<uint32_t>(delivered);
    if (errno != EINTR) RaiseLastError();
  }
}

void FileHandle::ReadExactly(uint8_t* destination, uint32_t count) const {
  uint32_t done = 0;
  while (done < count) {
    const uint32_t delivered = Read(destination + done, count - done);
    if (delivered == 0) throw std::range_error("unexpected end of file");
    done += delivered;
  }
}

void FileHandle::Close() noexcept {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}
