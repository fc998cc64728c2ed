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
  constexpr DWORD AnySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE handle =
      CreateFileW(Native(path).c_str(), access, AnySharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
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
  BY_HANDLE_FILE_INFORMATION information{};
  if (!file || !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard) ||
      !GetFileInformationByHandle(file.get(), &information))
    throw std::runtime_error("cannot read the state of " + path);
  return {uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow,
          static_cast<uint64_t>(standard.EndOfFile.QuadPart), static_cast<uint64_t>(standard.AllocationSize.QuadPart),
          basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
}

int OpenHandleCount() {
  // Handles to other objects come and go behind the tests' back: the system opens some on
  // first use of a function (OutputDebugString, which the test framework calls, a mutex and
  // a shared section) and keeps them. Files are what the tests open and must close again.
  // Handles are multiples of 4, handed out lowest first; GetProcessHandleCount says how many
  // there are, so that the search stops at the last one (Wine keeps no count and answers 0:
  // there the first few thousand values are searched).
  DWORD total = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &total)) total = 0;
  int files = 0;
  DWORD seen = 0;
  for (uintptr_t value = 4; total != 0 ? seen < total && value < (uintptr_t{1} << 24) : value < 0x4000; value += 4) {
    const auto handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!GetHandleInformation(handle, &flags)) continue;
    ++seen;
    files += GetFileType(handle) == FILE_TYPE_DISK;
  }
  return files;
}

bool MakeNamedPipe(const std::string&) { return false; }

SmallFileSystem::SmallFileSystem(const std::string& path, uint64_t) : path_(path) {
  why = "Windows has no small file system that a test can make";
}

SmallFileSystem::~SmallFileSystem() = default;

SharingFileSystem::SharingFileSystem(const std::string& path) : path_(path) {
  why = "Windows has no file system that shares blocks that a test can make";
}

SharingFileSystem::~SharingFileSystem() = default;
