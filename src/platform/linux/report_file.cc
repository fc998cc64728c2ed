/*
 * Creates or empties a file and writes whole buffers to it, raising system errors. A handle of -1
 * means closed, so the destructor closes only what Close has not.
 */
#include "platform/report_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_error.h"

namespace {

int Descriptor(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

ReportFile::ReportFile(const NativePathChar* path) {
  int fd = -1;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseLastSystemError();
  handle = fd;
}

ReportFile::~ReportFile() {
  if (handle >= 0) close(Descriptor(handle));
}

void ReportFile::WriteAll(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(Descriptor(handle), data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      RaiseLastSystemError();
    }
    // Nothing written and no error: asking again would only loop, so it is a failed write.
    if (written == 0) RaiseSystemError(EIO);
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void ReportFile::Close() {
  const int fd = Descriptor(handle);
  // Cleared before the close: even when that fails, Linux has released the descriptor, and a
  // second close could hit another file.
  handle = -1;
  if (close(fd) != 0) RaiseLastSystemError();
}
