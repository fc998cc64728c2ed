/*
 * Creates a report file, emptying one already there, and writes to it through a handle that Close
 * or the destructor gives up, with -1 marking it gone; only Close reports a failed close.
 */
#include "platform/report_file.h"

#include <windows.h>

#include "platform/system_error.h"

namespace {

constexpr DWORD MaxWriteRequest = DWORD{64} << 20;

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

ReportFile::ReportFile(const NativePathChar* path) {
  const HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) RaiseLastSystemError();
  handle = reinterpret_cast<intptr_t>(file);
}

ReportFile::~ReportFile() {
  if (handle != -1) CloseHandle(Handle(handle));
}

void ReportFile::WriteAll(const char* data, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    // If each write is taken whole, 100 MiB goes out as 64 MiB and then 36 MiB.
    const DWORD request = size < MaxWriteRequest ? static_cast<DWORD>(size) : MaxWriteRequest;
    if (!WriteFile(Handle(handle), data, request, &written, nullptr)) RaiseLastSystemError();
    // Nothing written and no error: asking again would only loop, so it is a failed write.
    if (written == 0) RaiseSystemError(ERROR_WRITE_FAULT);
    data += written;
    size -= written;
  }
}

void ReportFile::Close() {
  const HANDLE file = Handle(handle);
  // Cleared first, so that the destructor does not close the handle again, even when this throws.
  handle = -1;
  if (!CloseHandle(file)) RaiseLastSystemError();
}
