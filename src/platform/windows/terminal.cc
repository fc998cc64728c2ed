#include "platform/process.h"

#include <windows.h>

#include <string>

namespace {

// Windows calls it on a thread of its own; returning FALSE hands the event on to the next
// handler, the default one, which ends the process.
BOOL WINAPI ClearLineAndEnd(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  const size_t columns = InterruptLineClearing::TakeInterrupt([] { Sleep(1); });
  if (columns > 0) {
    std::string blank(columns + 2, ' ');
    blank.front() = blank.back() = '\r';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), blank.data(), static_cast<DWORD>(blank.size()), &written, nullptr);
  }
  return FALSE;
}

}  // namespace

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

size_t StandardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<size_t>(columns) : 0;
}

InterruptLineClearing::InterruptLineClearing() {
  ResetState();
  SetConsoleCtrlHandler(ClearLineAndEnd, TRUE);
}

InterruptLineClearing::~InterruptLineClearing() {
  SetConsoleCtrlHandler(ClearLineAndEnd, FALSE);
  ForgetColumns();
}
