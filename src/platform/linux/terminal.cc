#include "platform/process.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <iterator>

namespace {

constexpr int ClearedSignals[] = {SIGINT, SIGTERM};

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

void PauseAMillisecond() {
  const timespec millisecond{0, 1000000};
  nanosleep(&millisecond, nullptr);
}

// Only async-signal-safe calls: write, signal's default restored, the signal raised again,
// which ends the process once the handler returns.
void ClearLineAndEnd(int signal_number) {
  static constexpr char Spaces[] = "                                                                ";
  size_t columns = InterruptLineClearing::TakeInterrupt(PauseAMillisecond);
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
  ResetState();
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
  ForgetColumns();
}
