#include "support/platform_expectations.h"

#include <windows.h>

#include <system_error>

#include "platform/system_error.h"

// GetLastError values. A folder opened as a file is refused with "access denied", since the
// tool opens without backup semantics.
const SystemCodes Codes = {
    .missing_file = ERROR_FILE_NOT_FOUND,
    .missing_folder = ERROR_PATH_NOT_FOUND,
    .empty_path = ERROR_PATH_NOT_FOUND,
    .folder_as_file = ERROR_ACCESS_DENIED,
    .file_as_folder = ERROR_PATH_NOT_FOUND,
    .report_is_folder = ERROR_ACCESS_DENIED,
    .access_denied = ERROR_ACCESS_DENIED,
    // Bit 29 marks codes of applications: the system's message table has none of them.
    .unassigned = 0x20001234,
    .unassigned_text = "unknown error",
};

std::string SystemText(int code) { return SystemErrorCategory().message(code); }

std::string GenericText(int code) { return std::generic_category().message(code); }

std::string StandardOutputText(std::string_view text) {
  std::string stored;
  for (const char c : text) {
    if (c == '\n') stored += '\r';
    stored += c;
  }
  return stored;
}

const bool PosixSystem = false;

bool RunningAsRoot() { return false; }

// Wine's ntdll has a function of its own that Windows' lacks.
bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Windows has no signals: a write to a closed pipe fails like any other.
const int PipeSignal = 0;
