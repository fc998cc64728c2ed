#include "platform/checked_file.h"

#include <windows.h>

namespace {

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

CheckedFile::CheckedFile(const NativePathChar* path) {
  // A game that runs may hold its files open for writing: reading beside it is allowed.
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    error = static_cast<int>(GetLastError());
  else
    handle = reinterpret_cast<intptr_t>(file);
}

CheckedFile::~CheckedFile() {
  if (handle != -1) CloseHandle(Handle(handle));
}

CheckedFile::Outcome CheckedFile::ReadAt(uint64_t offset, uint8_t* destination, uint32_t count) const {
  // Each call has its own OVERLAPPED record for the offset, so threads share no position.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD delivered = 0;
  if (!ReadFile(Handle(handle), destination, count, &delivered, &at)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) return {0, 0};
    return {0, static_cast<int>(code)};
  }
  return {delivered, 0};
}
