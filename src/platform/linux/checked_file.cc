#include "platform/checked_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

CheckedFile::CheckedFile(const NativePathChar* path) {
  int fd = -1;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    error = errno;
  else
    handle = fd;
}

CheckedFile::~CheckedFile() {
  if (handle != -1) close(static_cast<int>(handle));
}

CheckedFile::Outcome CheckedFile::ReadAt(uint64_t offset, uint8_t* destination, uint32_t count) const {
  for (;;) {
    const ssize_t delivered = pread(static_cast<int>(handle), destination, count, static_cast<off_t>(offset));
    if (delivered >= 0) return {static_cast<uint32_t>(delivered), 0};
    if (errno != EINTR) return {0, errno};
  }
}
