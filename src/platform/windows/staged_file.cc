#include "platform/staged_file.h"

#include <windows.h>

#include "platform/system_error.h"

namespace {

[[noreturn]] void RaiseLast(const std::string& context) {
  RaiseSystemError(static_cast<int>(GetLastError()), context);
}

}  // namespace

StagedFile::StagedFile(const NativePathChar* staged_path, std::string what)
    : path(staged_path), context(std::move(what)), file_(File::CreateNew(staged_path, context)) {}

StagedFile::~StagedFile() {
  file_.Close();
  if (!renamed) DeleteFileW(path.c_str());
}

void StagedFile::RenameOver(const NativePathChar* target) {
  // Without MOVEFILE_COPY_ALLOWED, a target on another volume fails instead of being copied
  // piecemeal.
  if (!MoveFileExW(path.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) RaiseLast(context);
  renamed = true;
}

bool StagedFile::RenameIfAbsent(const NativePathChar* target) {
  // With no flags, an existing target stops the move; the staged file then stays, so another
  // target can be tried.
  if (MoveFileExW(path.c_str(), target, 0)) {
    renamed = true;
    return true;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
  RaiseSystemError(static_cast<int>(code), context);
}

bool WriteNewFile(const NativePathChar* target, const NativePathChar* staged_path, const uint8_t* data, size_t size,
                  const std::string& context) {
  StagedFile staged(staged_path, context);
  staged.WriteAll(data, size);
  staged.Close();
  return staged.RenameIfAbsent(target);
}

void MakeFolder(const NativePathChar* path, const std::string& context) {
  if (CreateDirectoryW(path, nullptr)) return;
  const DWORD code = GetLastError();
  // A folder already there counts as success, but a file of that name raises ERROR_DIRECTORY.
  if (code == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    RaiseSystemError(ERROR_DIRECTORY, context);
  }
  RaiseSystemError(static_cast<int>(code), context);
}

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

void RemoveLeftover(const NativePathChar* path) noexcept { DeleteFileW(path); }
