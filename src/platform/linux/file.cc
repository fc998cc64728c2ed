#include "platform/file.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/linux/open_beneath.h"
#include "platform/system_error.h"

namespace {

// Linux hands out at most this many bytes per read request, whatever is asked.
constexpr uint32_t MaxReadRequest = 0x7FFFF000;

PathStatus StatusOfOpen(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return {PathKind::Missing, 0, errno};
  if (!S_ISREG(info.st_mode)) return {S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::Other, 0, 0};
  return {PathKind::File, static_cast<uint64_t>(info.st_size), 0};
}

}  // namespace

File::File(const NativePathChar* path) {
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

File::File(const BeneathRoot& root, NativePathView relative, LinkRule rule) {
  bool outside = false;
  // O_NONBLOCK: a pipe with no writer, or a device, opens at once instead of waiting.
  const int fd = OpenBeneath(static_cast<int>(root.handle), relative, O_RDONLY | O_NONBLOCK | O_NOCTTY, rule, true,
                             outside);
  if (fd < 0) {
    status = outside ? PathStatus{PathKind::Outside, 0, 0} : PathStatus{PathKind::Missing, 0, -fd};
    return;
  }
  handle = fd;
  status = StatusOfOpen(fd);
}

File File::CreateOrTruncate(const NativePathChar* path) {
  File file;
  int fd = -1;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseLastSystemError();
  file.handle = fd;
  return file;
}

File File::CreateNew(const NativePathChar* path, std::string context) {
  File file;
  file.context = std::move(context);
  int fd = -1;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) file.Raise(errno);
  file.handle = fd;
  return file;
}

File File::TryOpen(const NativePathChar* path) {
  File file;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link at the end: not a regular file, nothing to read.
    file.status = errno == ELOOP ? PathStatus{PathKind::Link, 0, 0} : PathStatus{PathKind::Missing, 0, errno};
    return file;
  }
  file.handle = fd;
  file.status = StatusOfOpen(fd);
  return file;
}

void File::Close() noexcept {
  if (handle != -1) close(static_cast<int>(handle));
  handle = -1;
}

void File::CloseChecked() {
  const int fd = static_cast<int>(handle);
  handle = -1;
  if (close(fd) != 0) Raise(errno);
}

uint64_t File::Size() const {
  struct stat info {};
  if (fstat(static_cast<int>(handle), &info) != 0) Raise(errno);
  return static_cast<uint64_t>(info.st_size);
}

uint32_t File::ReadAt(uint64_t offset, uint8_t* destination, uint32_t count) const {
  const uint32_t request = count < MaxReadRequest ? count : MaxReadRequest;
  for (;;) {
    const ssize_t delivered = pread(static_cast<int>(handle), destination, request, static_cast<off_t>(offset));
    if (delivered >= 0) return static_cast<uint32_t>(delivered);
    if (errno != EINTR) Raise(errno);
  }
}

File::Outcome File::TryReadAt(uint64_t offset, uint8_t* destination, uint32_t count) const {
  for (;;) {
    const ssize_t delivered = pread(static_cast<int>(handle), destination, count, static_cast<off_t>(offset));
    if (delivered >= 0) return {static_cast<uint32_t>(delivered), 0};
    if (errno != EINTR) return {0, errno};
  }
}

PathStatus File::Current() const { return StatusOfOpen(static_cast<int>(handle)); }

void File::WriteAll(const void* data, size_t size) const {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t written = write(static_cast<int>(handle), bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      Raise(errno);
    }
    // Nothing written and no error: asking again would only loop, so it is a failed write.
    if (written == 0) Raise(EIO);
    bytes += written;
    size -= static_cast<size_t>(written);
  }
}

void File::WriteAt(uint64_t offset, const uint8_t* data, uint32_t count) const {
  while (count > 0) {
    const ssize_t written = pwrite(static_cast<int>(handle), data, count, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      Raise(errno);
    }
    if (written == 0) Raise(EIO);
    data += written;
    offset += static_cast<uint64_t>(written);
    count -= static_cast<uint32_t>(written);
  }
}

File::Copy File::CopyRangeFrom(const File& source, uint64_t from, uint64_t to, uint64_t size) const {
  // Extents shared outright where the file system has them and the range is aligned as it
  // needs; else a copy in the kernel.
  file_clone_range clone{};
  clone.src_fd = source.handle;
  clone.src_offset = from;
  clone.src_length = size;
  clone.dest_offset = to;
  if (ioctl(static_cast<int>(handle), FICLONERANGE, &clone) == 0) return Copy::Shared;
  auto in = static_cast<off_t>(from), out = static_cast<off_t>(to);
  uint64_t left = size;
  while (left > 0) {
    const ssize_t copied = copy_file_range(static_cast<int>(source.handle), &in, static_cast<int>(handle), &out,
                                           static_cast<size_t>(left), 0);
    if (copied < 0) {
      if (errno == EINTR) continue;
      if (left == size && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                           errno == EBADF || errno == EPERM))
        return Copy::None;
      Raise(errno);
    }
    if (copied == 0) Raise(EIO);  // the source ended early
    left -= static_cast<uint64_t>(copied);
  }
  return Copy::Copied;
}

namespace {

// A piece of a file's range on the disk: `length` bytes at `physical`, `logical` bytes
// into the range.
struct DiskRun {
  uint64_t logical, physical, length;
  bool operator==(const DiskRun&) const = default;
};

// Where the `size` bytes at `offset` of `fd` lie on the disk, neighbouring pieces joined;
// false when any of them is not plainly there (a hole, a range not yet allocated or not
// yet written, data kept packed, encrypted or inline), is not marked as shared with another
// file, or the file system does not say. The mark matters: some file systems (SMB) give
// each range's offset in the file as its place on the disk, so that the same range of two
// files would seem to lie in the same blocks.
bool DiskRunsOf(int fd, uint64_t offset, uint64_t size, uint32_t flags, std::vector<DiskRun>& runs) {
  constexpr uint32_t Slots = 64;
  constexpr uint32_t Unplain = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED |
                               FIEMAP_EXTENT_DATA_ENCRYPTED | FIEMAP_EXTENT_NOT_ALIGNED |
                               FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_UNWRITTEN;
  alignas(fiemap) uint8_t space[sizeof(fiemap) + Slots * sizeof(fiemap_extent)];
  const uint64_t end = offset + size;
  uint64_t at = offset;
  while (at < end) {
    std::memset(space, 0, sizeof space);
    auto* map = reinterpret_cast<fiemap*>(space);
    map->fm_start = at;
    map->fm_length = end - at;
    map->fm_flags = flags;
    map->fm_extent_count = Slots;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) return false;
    for (uint32_t i = 0; i < map->fm_mapped_extents && at < end; ++i) {
      const fiemap_extent& extent = map->fm_extents[i];
      if ((extent.fe_flags & Unplain) != 0 || (extent.fe_flags & FIEMAP_EXTENT_SHARED) == 0) return false;
      if (extent.fe_logical > at || extent.fe_logical + extent.fe_length <= at) return false;  // a hole
      const uint64_t skip = at - extent.fe_logical;
      const uint64_t length = std::min<uint64_t>(extent.fe_logical + extent.fe_length, end) - at;
      const uint64_t physical = extent.fe_physical + skip;
      DiskRun* last = runs.empty() ? nullptr : &runs.back();
      if (last != nullptr && last->physical + last->length == physical)
        last->length += length;
      else
        runs.push_back({at - offset, physical, length});
      at += length;
      if ((extent.fe_flags & FIEMAP_EXTENT_LAST) != 0 && at < end) return false;
    }
  }
  return true;
}

}  // namespace

bool File::SharesBlocksWith(const File& source, uint64_t from, uint64_t to, uint64_t size) const {
  // The source may be written by others while a run reads it: its pending writes go to
  // the disk first, so that its map shows where its bytes are now. This file is the run's
  // own staged part, which only the run writes.
  std::vector<DiskRun> theirs, ours;
  return DiskRunsOf(static_cast<int>(source.handle), from, size, FIEMAP_FLAG_SYNC, theirs) &&
         DiskRunsOf(static_cast<int>(handle), to, size, 0, ours) && theirs == ours;
}

void File::ReadyPages(uint64_t offset, uint64_t size) const {
  // Reading ahead in a range not yet written puts pages of zeros into the page cache, under
  // a lock that readers share; the writes then find them made.
  (void)posix_fadvise(static_cast<int>(handle), static_cast<off_t>(offset), static_cast<off_t>(size),
                      POSIX_FADV_WILLNEED);
}

void File::StartWriteOut(uint64_t offset, uint64_t size) const {
  (void)sync_file_range(static_cast<int>(handle), static_cast<off_t>(offset), static_cast<off_t>(size),
                        SYNC_FILE_RANGE_WRITE);
}

void File::SetSize(uint64_t size) const {
  if (ftruncate(static_cast<int>(handle), static_cast<off_t>(size)) != 0) Raise(errno);
}

uint32_t File::Links() const {
  struct stat info {};
  if (fstat(static_cast<int>(handle), &info) != 0) Raise(errno);
  return static_cast<uint32_t>(info.st_nlink);
}

void File::Sync() const {
  if (fsync(static_cast<int>(handle)) != 0) Raise(errno);
}
