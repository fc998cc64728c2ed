#include "platform/file_handle.h"

#include <windows.h>

#include "platform/system_error.h"

namespace {

// One request reads at most this much: very large requests can fail for want of system
// resources on some file systems, where several smaller ones succeed.
constexpr uint32_t MaxReadRequest = uint32_t{64} << 20;

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

FileHandle::FileHandle(const NativePathChar* path) {
  // Other programs may read the file meanwhile, but not write or delete it. A folder does not
  // open this way: the system refuses it with "access denied".
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) RaiseLastSystemError();
  handle = reinterpret_cast<intptr_t>(file);
}

uint64_t FileHandle::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Handle(handle), &size)) RaiseLastSystemError();
  return static_cast<uint64_t>(size.QuadPart);
}

uint32_t FileHandle::ReadAt(uint64_t offset, uint8_t* destination, uint32_t count) const {
  // A synchronous read at the offset that the OVERLAPPED record gives; each call has its own
  // record, so that threads never share a file position.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD delivered = 0;
  if (!ReadFile(Handle(handle), destination, count < MaxReadRequest ? count : MaxReadRequest, &delivered, &at)) {
    // Reading at or past the end is the end of the file, not a failure.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    RaiseLastSystemError();
  }
  return delivered;
}

void FileHandle::Close() noexcept {
  if (handle != -1) {
    CloseHandle(Handle(handle));
    handle = -1;
  }
}
