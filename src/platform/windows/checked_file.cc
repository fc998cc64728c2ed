#include "platform/checked_file.h"

#include <windows.h>

#include "platform/windows/resolve_beneath.h"

namespace {

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

PathStatus StatusOfOpen(HANDLE file) {
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
    return {PathKind::Missing, 0, static_cast<int>(GetLastError())};
  if (standard.Directory) return {PathKind::Folder, 0, 0};
  if (GetFileType(file) != FILE_TYPE_DISK) return {PathKind::Other, 0, 0};
  return {PathKind::File, static_cast<uint64_t>(standard.EndOfFile.QuadPart), 0};
}

}  // namespace

CheckedFile::CheckedFile(const BeneathRoot& root, NativePathView relative, LinkRule rule) {
  const ResolvedPath resolved = ResolveBeneath(root, relative, rule, true);
  if (resolved.outside) {
    status = {PathKind::Outside, 0, 0};
    return;
  }
  if (resolved.error != 0) {
    status = {PathKind::Missing, 0, resolved.error};
    return;
  }
  // A game that runs may hold its files open for writing: reading beside it is allowed.
  // Opening a named pipe or a device does not wait on Windows.
  const HANDLE file = CreateFileW(resolved.path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    status = {PathKind::Missing, 0, static_cast<int>(GetLastError())};
    return;
  }
  handle = reinterpret_cast<intptr_t>(file);
  status = StatusOfOpen(file);
}

PathStatus CheckedFile::Current() const { return StatusOfOpen(Handle(handle)); }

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
