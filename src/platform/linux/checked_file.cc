/*
 * Opens a path beneath a root by a link rule and reads it at given offsets, handing failures back
 * as values: when the open fails, status alone is set, so a caller looks at it before Current or
 * ReadAt.
 */
#include "platform/checked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/open_beneath.h"

namespace {

PathStatus StatusOfOpen(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return {PathKind::Missing, 0, errno};
  if (!S_ISREG(info.st_mode)) return {S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::Other, 0, 0};
  return {PathKind::File, static_cast<uint64_t>(info.st_size), 0};
}

}  // namespace

CheckedFile::CheckedFile(const BeneathRoot& root, NativePathView relative, LinkRule rule) {
  bool outside = false;
  // O_NONBLOCK: a pipe with no writer, or a device, opens at once instead of waiting.
  const int fd = OpenBeneath(static_cast<int>(root.handle), relative, O_RDONLY | O_NONBLOCK | O_NOCTTY, rule, true,
                             outside);
  if (fd < 0) {
    // OpenBeneath returns the negated errno, so -fd is the plain code again: -ENOENT becomes
    // Missing with ENOENT.
    status = outside ? PathStatus{PathKind::Outside, 0, 0} : PathStatus{PathKind::Missing, 0, -fd};
    return;
  }
  handle = fd;
  status = StatusOfOpen(fd);
}

CheckedFile::~CheckedFile() {
  if (handle != -1) close(static_cast<int>(handle));
}

PathStatus CheckedFile::Current() const { return StatusOfOpen(static_cast<int>(handle)); }

// May deliver fewer bytes than asked, and 0 at the end of the file; pread takes its own offset and
// moves no shared position.
CheckedFile::Outcome CheckedFile::ReadAt(uint64_t offset, uint8_t* destination, uint32_t count) const {
  for (;;) {
    const ssize_t delivered = pread(static_cast<int>(handle), destination, count, static_cast<off_t>(offset));
    if (delivered >= 0) return {static_cast<uint32_t>(delivered), 0};
    if (errno != EINTR) return {0, errno};
  }
}
