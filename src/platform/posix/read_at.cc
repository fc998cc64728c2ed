#include "platform/read_at.h"

#include <unistd.h>

#include <cerrno>

#include "platform/system_error.h"

namespace {

// Linux hands out at most this many bytes per read request, whatever is asked.
constexpr uint32_t MaxReadRequest = 0x7FFFF000;

}  // namespace

uint32_t ReadAt(const FileHandle& file, uint64_t offset, uint8_t* destination, uint32_t count) {
  const uint32_t request = count < MaxReadRequest ? count : MaxReadRequest;
  for (;;) {
    const ssize_t delivered = pread(static_cast<int>(file.handle), destination, request, static_cast<off_t>(offset));
    if (delivered >= 0) return static_cast<uint32_t>(delivered);
    if (errno != EINTR) RaiseLastSystemError();
  }
}
