#include "platform/read_at.h"

#include <windows.h>

#include "platform/system_error.h"

namespace {

// As for FileHandle::Read: very large requests can fail for want of system resources.
constexpr uint32_t MaxReadRequest = uint32_t{64} << 20;

}  // namespace

uint32_t ReadAt(const FileHandle& file, uint64_t offset, uint8_t* destination, uint32_t count) {
  // A synchronous read at the offset that the OVERLAPPED record gives; each call has its own
  // record, so that threads never share a file position.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD delivered = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(file.handle), destination,
                count < MaxReadRequest ? count : MaxReadRequest, &delivered, &at)) {
    // Reading at or past the end is the end of the file, not a failure.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    RaiseLastSystemError();
  }
  return delivered;
}
