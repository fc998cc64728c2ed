#include "platform/path_status.h"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/native_text.h"
#include "platform/system_error.h"

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// Opens what is at `path` for its attributes alone, folders too; with `no_follow`, a
// symbolic link (a reparse point) itself rather than what it names. Null when it does not
// open, with the system's code in `code`.
OwnedHandle OpenForAttributes(const NativePathChar* path, bool no_follow, DWORD& code) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    code = GetLastError();
    return nullptr;
  }
  return OwnedHandle(file);
}

bool NamesNothing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_DIRECTORY || code == ERROR_BAD_NETPATH || code == ERROR_CANT_RESOLVE_FILENAME;
}

// The reparse data of a symbolic link: the layout of REPARSE_DATA_BUFFER, which MinGW's
// headers do not all have.
struct SymbolicLinkData {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset, substitute_length, print_offset, print_length;
  ULONG flags;
  WCHAR names[1];
};

}  // namespace

const bool FilePermissionBits = false;

PathStatus StatusOf(const NativePathChar* path, bool follow_links) {
  DWORD code = 0;
  const OwnedHandle file = OpenForAttributes(path, !follow_links, code);
  if (!file) {
    if (NamesNothing(code)) return {};
    return {PathKind::Missing, 0, static_cast<int>(code)};
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
      !GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard))
    return {PathKind::Missing, 0, static_cast<int>(GetLastError())};
  if (!follow_links && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && tag.ReparseTag == IO_REPARSE_TAG_SYMLINK)
    return {PathKind::Link, 0, 0};
  if (standard.Directory) return {PathKind::Folder, 0, 0, tag.FileAttributes};
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return {PathKind::Other, 0, 0};
  return {PathKind::File, static_cast<uint64_t>(standard.EndOfFile.QuadPart), 0, tag.FileAttributes};
}

bool NamesNothingThere(int code) { return NamesNothing(static_cast<DWORD>(code)); }

void RequireFolder(const NativePathChar* path, const std::string& context) {
  const PathStatus status = StatusOf(path, true);
  if (status.error != 0) RaiseSystemError(status.error, context);
  if (status.kind == PathKind::Missing) RaiseSystemError(ERROR_PATH_NOT_FOUND, context);
  if (status.kind != PathKind::Folder) RaiseSystemError(ERROR_DIRECTORY, context);
}

LinkTarget ReadLinkTarget(const NativePathChar* path) {
  DWORD code = 0;
  const OwnedHandle file = OpenForAttributes(path, true, code);
  if (!file) return {false, {}, NamesNothing(code) ? 0 : static_cast<int>(code)};
  std::vector<std::byte> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD returned = 0;
  if (!DeviceIoControl(file.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
    code = GetLastError();
    if (code == ERROR_NOT_A_REPARSE_POINT) return {};
    return {false, {}, static_cast<int>(code)};
  }
  const auto* link = reinterpret_cast<const SymbolicLinkData*>(buffer.data());
  if (returned < offsetof(SymbolicLinkData, names) || link->tag != IO_REPARSE_TAG_SYMLINK) return {};
  // The name the link was made with, as a user sees it (the substitute name is the
  // system's internal form of it).
  const size_t first = link->print_offset / sizeof(WCHAR);
  const size_t length = link->print_length / sizeof(WCHAR);
  if (offsetof(SymbolicLinkData, names) + (first + length) * sizeof(WCHAR) > returned) return {};
  return {true, BytesFromNative(NativePathView(link->names + first, length)), 0};
}
