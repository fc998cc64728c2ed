#include "platform/file_handle.h"

#include <stdexcept>

namespace {

// Repeats request(done), one read request for the bytes after the first `done` of `count`,
// which returns the count it delivered, until all `count` have come.
template <typename Request>
void ReadUntilFull(uint32_t count, const Request& request) {
  uint32_t done = 0;
  while (done < count) {
    const uint32_t delivered = request(done);
    if (delivered == 0) throw std::range_error("unexpected end of file");
    done += delivered;
  }
}

}  // namespace

void FileHandle::ReadExactly(uint8_t* destination, uint32_t count) const {
  ReadUntilFull(count, [&](uint32_t done) { return Read(destination + done, count - done); });
}

void FileHandle::ReadExactlyAt(uint64_t offset, uint8_t* destination, uint32_t count) const {
  ReadUntilFull(count, [&](uint32_t done) { return ReadAt(offset + done, destination + done, count - done); });
}
