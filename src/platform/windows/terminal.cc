#include "platform/terminal.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace {

std::atomic<size_t> columns_to_clear{0};
// A drawing under way, and an interrupt that came: each side sets its own flag before it
// reads the other's, so that either the drawing sees the interrupt and draws nothing, or
// the handler sees the drawing and waits for it.
std::atomic<bool> drawing{false}, interrupted{false};

// Windows calls it on a thread of its own; returning FALSE hands the event on to the next
// handler, the default one, which ends the process.
BOOL WINAPI ClearLineAndEnd(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interrupted.store(true);
  for (int wait = 0; wait < 200 && drawing.load(); ++wait) Sleep(1);
  const size_t columns = columns_to_clear.load();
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
  columns_to_clear.store(0);
  drawing.store(false);
  interrupted.store(false);
  SetConsoleCtrlHandler(ClearLineAndEnd, TRUE);
}

InterruptLineClearing::~InterruptLineClearing() {
  SetConsoleCtrlHandler(ClearLineAndEnd, FALSE);
  columns_to_clear.store(0);
}

void InterruptLineClearing::SetColumns(size_t columns) { columns_to_clear.store(columns); }

bool InterruptLineClearing::BeginDrawing() {
  drawing.store(true);
  if (!interrupted.load()) return true;
  drawing.store(false);
  return false;
}

void InterruptLineClearing::EndDrawing() { drawing.store(false); }
