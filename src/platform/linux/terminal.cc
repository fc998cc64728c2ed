#include "platform/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <iterator>

namespace {

constexpr int ClearedSignals[] = {SIGINT, SIGTERM};

// What the handler reads: set by the drawing thread, read in the signal handler, so
// lock-free.
std::atomic<size_t> columns_to_clear{0};
static_assert(std::atomic<size_t>::is_always_lock_free);
// A drawing under way, and an interrupt that came: each side sets its own flag before it
// reads the other's, so that either the drawing sees the interrupt and draws nothing, or
// the handler sees the drawing and waits for it.
std::atomic<bool> drawing{false}, interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct sigaction previous_actions[std::size(ClearedSignals)];
bool installed[std::size(ClearedSignals)];

void WriteAll(const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t written = write(STDERR_FILENO, bytes, count);
    if (written <= 0) return;  // nothing more to do for a terminal that refuses
    bytes += written;
    count -= static_cast<size_t>(written);
  }
}

// Only async-signal-safe calls: write, signal's default restored, the signal raised again,
// which ends the process once the handler returns.
void ClearLineAndEnd(int signal_number) {
  static constexpr char Spaces[] = "                                                                ";
  interrupted.store(true);
  // At most 200 ms: the drawing may be on this very thread, interrupted by this signal.
  for (int wait = 0; wait < 200 && drawing.load(); ++wait) {
    const timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
  size_t columns = columns_to_clear.load();
  if (columns > 0) {
    WriteAll("\r", 1);
    for (; columns > 0;) {
      const size_t piece = columns < sizeof Spaces - 1 ? columns : sizeof Spaces - 1;
      WriteAll(Spaces, piece);
      columns -= piece;
    }
    WriteAll("\r", 1);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

}  // namespace

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

size_t StandardErrorColumns() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

InterruptLineClearing::InterruptLineClearing() {
  columns_to_clear.store(0);
  drawing.store(false);
  interrupted.store(false);
  for (size_t i = 0; i < std::size(ClearedSignals); ++i) {
    struct sigaction action {};
    action.sa_handler = ClearLineAndEnd;
    sigemptyset(&action.sa_mask);
    installed[i] = false;
    if (sigaction(ClearedSignals[i], nullptr, &previous_actions[i]) != 0) continue;
    // A signal ignored from the start (a job in the background) stays ignored.
    if (previous_actions[i].sa_handler == SIG_IGN) continue;
    installed[i] = sigaction(ClearedSignals[i], &action, nullptr) == 0;
  }
}

InterruptLineClearing::~InterruptLineClearing() {
  for (size_t i = 0; i < std::size(ClearedSignals); ++i)
    if (installed[i]) sigaction(ClearedSignals[i], &previous_actions[i], nullptr);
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
