#include "platform/store_files.h"

#include <windows.h>

#include "platform/native_text.h"
#include "platform/system_error.h"

namespace {

// FILETIME counts 100 ns steps from 1601.
constexpr int64_t TicksFrom1601To1970 = 116444736000000000;

int64_t Nanoseconds(const FILETIME& time) {
  const auto ticks = static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  return (ticks - TicksFrom1601To1970) * 100;
}

int LastCode() { return static_cast<int>(GetLastError()); }

}  // namespace

PathStatus TimedStatusOf(const NativePathChar* path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
    const int code = LastCode();
    if (IsMissingCode(code)) return {};
    return {PathKind::Missing, 0, code};
  }
  PathStatus status;
  status.modified = Nanoseconds(data.ftLastWriteTime);
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    status.kind = PathKind::Link;
  else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    status.kind = PathKind::Folder;
  else {
    status.kind = PathKind::File;
    status.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  }
  return status;
}

int64_t FileClockNow() {
  // The system time as the file systems take it, at the step of the system's clock tick.
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return Nanoseconds(now);
}

int RefreshModified(const NativePathChar* path) {
  const HANDLE file = CreateFileW(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastCode();
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const int code = SetFileTime(file, nullptr, nullptr, &now) ? 0 : LastCode();
  CloseHandle(file);
  return code;
}

int RenameWithoutReplacing(const NativePathChar* from, const NativePathChar* to) {
  return MoveFileExW(from, to, 0) ? 0 : LastCode();
}

int RemoveFile(const NativePathChar* path) { return DeleteFileW(path) ? 0 : LastCode(); }

HeldFolder::HeldFolder(const BeneathRoot& root, NativePathView relative) : path(root.path) {
  AppendPathComponent(path, relative);
  // Opened as it is, a reparse point not followed, and held without FILE_SHARE_DELETE: no one
  // may rename or remove the folder, nor put a link in its place, while it is held.
  const HANDLE folder =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    error = LastCode();
    return;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder, &info)) {
    error = LastCode();
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    error = ERROR_CANT_RESOLVE_FILENAME;
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = ERROR_DIRECTORY;
  } else {
    handle = reinterpret_cast<intptr_t>(folder);
    return;
  }
  CloseHandle(folder);
}

HeldFolder::~HeldFolder() {
  if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

namespace {

NativePath PathIn(const HeldFolder& folder, const NativePathChar* name) {
  NativePath path = folder.path;
  AppendPathComponent(path, name);
  return path;
}

}  // namespace

PathStatus TimedStatusIn(const HeldFolder& folder, const NativePathChar* name) {
  if (folder.handle == -1) return {PathKind::Missing, 0, folder.error};
  return TimedStatusOf(PathIn(folder, name).c_str());
}

int RefreshModifiedIn(const HeldFolder& folder, const NativePathChar* name) {
  if (folder.handle == -1) return folder.error;
  return RefreshModified(PathIn(folder, name).c_str());
}

int RenameWithoutReplacingIn(const HeldFolder& folder, const NativePathChar* from, const NativePathChar* to) {
  if (folder.handle == -1) return folder.error;
  return RenameWithoutReplacing(PathIn(folder, from).c_str(), PathIn(folder, to).c_str());
}

int RemoveFileIn(const HeldFolder& folder, const NativePathChar* name) {
  if (folder.handle == -1) return folder.error;
  return RemoveFile(PathIn(folder, name).c_str());
}

bool IsMissingCode(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }
bool IsExistsCode(int code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }

WorkClaim::WorkClaim(const NativePathChar* claim_path, const std::string& context) : path(claim_path) {
  // Without FILE_SHARE_DELETE no one else may open it to remove it while it is held, and the
  // system removes it when the handle closes, at the process's end too.
  const HANDLE file = CreateFileW(claim_path, GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) RaiseSystemError(LastCode(), context);
  handle = reinterpret_cast<intptr_t>(file);
}

WorkClaim::~WorkClaim() { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

ClaimProbe ProbeClaim(const NativePathChar* path, bool remove_unheld) {
  ClaimProbe probe;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
    const int code = LastCode();
    probe.removed = IsMissingCode(code);
    probe.error = probe.removed ? 0 : code;
    return probe;
  }
  probe.modified = Nanoseconds(data.ftLastWriteTime);
  const HANDLE file =
      CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | (remove_unheld ? FILE_FLAG_DELETE_ON_CLOSE : 0), nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const int code = LastCode();
    probe.held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
    probe.removed = IsMissingCode(code);
    probe.error = probe.held || probe.removed ? 0 : code;
    return probe;
  }
  CloseHandle(file);
  probe.removed = remove_unheld;
  return probe;
}
