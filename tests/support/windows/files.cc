#include "support/files.h"

#include <windows.h>
#include <winioctl.h>

#include <memory>
#include <stdexcept>

#include "support/native_names.h"

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// Opens `path` with `access`, every kind of sharing allowed; null when it cannot be opened.
OwnedHandle Open(const std::string& path, DWORD access, DWORD disposition) {
  const HANDLE handle = CreateFileW(Native(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

}  // namespace

bool MakeSparseFile(const std::string& path, uint64_t size) {
  const OwnedHandle file = Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  if (!file) return false;
  // Marked sparse where the file system has sparse files (NTFS does); elsewhere the file
  // system allocates as it does.
  DWORD returned = 0;
  DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.get());
}

bool SyncFile(const std::string& path) {
  const OwnedHandle file = Open(path, GENERIC_WRITE, OPEN_EXISTING);
  return file && FlushFileBuffers(file.get());
}

FileState ReadFileState(const std::string& path) {
  // Reading attributes alone changes none of them.
  const OwnedHandle file = Open(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!file || !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard))
    throw std::runtime_error("cannot read the state of " + path);
  return {static_cast<uint64_t>(standard.EndOfFile.QuadPart), static_cast<uint64_t>(standard.AllocationSize.QuadPart),
          basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
}

int OpenHandleCount() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return static_cast<int>(count);
  // Wine keeps no count and answers 0. Handles are multiples of 4 and handed out lowest
  // first, so those that are open show among the first few thousand values.
  int open = 0;
  for (uintptr_t value = 4; value < 0x4000; value += 4) {
    DWORD flags = 0;
    open += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
  }
  return open;
}
