#include "platform/file.h"

#include <windows.h>

#include <utility>

#include "platform/system_error.h"
#include "platform/windows/resolve_beneath.h"

namespace {

// One request reads or writes at most this much: very large requests can fail for want of
// system resources on some file systems, where several smaller ones succeed.
constexpr uint32_t MaxRequest = uint32_t{64} << 20;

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

File::File(const NativePathChar* path) {
  // Other programs may read the file meanwhile, but not write or delete it. A folder does not
  // open this way: the system refuses it with "access denied".
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) RaiseLastSystemError();
  handle = reinterpret_cast<intptr_t>(file);
}

File::File(const BeneathRoot& root, NativePathView relative, LinkRule rule) {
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

File File::CreateOrTruncate(const NativePathChar* path) {
  File opened;
  const HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) RaiseLastSystemError();
  opened.handle = reinterpret_cast<intptr_t>(file);
  return opened;
}

File File::CreateNew(const NativePathChar* path, std::string context) {
  File opened;
  opened.context = std::move(context);
  const HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) opened.Raise(static_cast<int>(GetLastError()));
  opened.handle = reinterpret_cast<intptr_t>(file);
  return opened;
}

File File::TryOpen(const NativePathChar* path) {
  File opened;
  // FILE_FLAG_OPEN_REPARSE_POINT: a link at the end is opened itself, never followed.
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    opened.status = {PathKind::Missing, 0, static_cast<int>(GetLastError())};
    return opened;
  }
  opened.handle = reinterpret_cast<intptr_t>(file);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    opened.status = {PathKind::Link, 0, 0};
    return opened;
  }
  opened.status = StatusOfOpen(file);
  return opened;
}

void File::Close() noexcept {
  if (handle != -1) CloseHandle(Handle(handle));
  handle = -1;
}

void File::CloseChecked() {
  const HANDLE file = Handle(handle);
  handle = -1;
  if (!CloseHandle(file)) Raise(static_cast<int>(GetLastError()));
}

uint64_t File::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Handle(handle), &size)) Raise(static_cast<int>(GetLastError()));
  return static_cast<uint64_t>(size.QuadPart);
}

uint32_t File::ReadAt(uint64_t offset, uint8_t* destination, uint32_t count) const {
  // A synchronous read at the offset that the OVERLAPPED record gives; each call has its own
  // record, so that threads never share a file position.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD delivered = 0;
  if (!ReadFile(Handle(handle), destination, count < MaxRequest ? count : MaxRequest, &delivered, &at)) {
    // Reading at or past the end is the end of the file, not a failure.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    Raise(static_cast<int>(GetLastError()));
  }
  return delivered;
}

File::Outcome File::TryReadAt(uint64_t offset, uint8_t* destination, uint32_t count) const {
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

PathStatus File::Current() const { return StatusOfOpen(Handle(handle)); }

void File::WriteAll(const void* data, size_t size) const {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    DWORD written = 0;
    const DWORD request = size < MaxRequest ? static_cast<DWORD>(size) : MaxRequest;
    if (!WriteFile(Handle(handle), bytes, request, &written, nullptr)) Raise(static_cast<int>(GetLastError()));
    // Nothing written and no error: asking again would only loop, so it is a failed write.
    if (written == 0) Raise(ERROR_WRITE_FAULT);
    bytes += written;
    size -= written;
  }
}

void File::WriteAt(uint64_t offset, const uint8_t* data, uint32_t count) const {
  while (count > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(Handle(handle), data, count < MaxRequest ? count : MaxRequest, &written, &at)) Raise(static_cast<int>(GetLastError()));
    if (written == 0) Raise(ERROR_WRITE_FAULT);
    data += written;
    offset += written;
    count -= written;
  }
}

File::Copy File::CopyRangeFrom(const File&, uint64_t, uint64_t, uint64_t) const {
  return Copy::None;  // block cloning needs ReFS and aligned ranges: the copy goes through reads and writes
}

bool File::SharesBlocksWith(const File&, uint64_t, uint64_t, uint64_t) const { return false; }

void File::ReadyPages(uint64_t, uint64_t) const {}

void File::StartWriteOut(uint64_t, uint64_t) const {}

void File::SetSize(uint64_t size) const {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(Handle(handle), FileEndOfFileInfo, &end, sizeof end)) Raise(static_cast<int>(GetLastError()));
}

uint32_t File::Links() const {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(Handle(handle), &information)) Raise(static_cast<int>(GetLastError()));
  return static_cast<uint32_t>(information.nNumberOfLinks);
}

void File::Sync() const {
  if (!FlushFileBuffers(Handle(handle))) Raise(static_cast<int>(GetLastError()));
}
