#include "platform/process.h"

#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/system_error.h"

bool CloseStandardOutput() {
  // A failed write leaves its errno, and the stream drops the bytes it could not write, so
  // the flush may find nothing left to fail on. Nothing but further writes, which fail the
  // same way, runs between the printing and this call.
  const int earlier = std::ferror(stdout) != 0 ? (errno != 0 ? errno : EIO) : 0;
  int code = std::fflush(stdout) != 0 ? errno : 0;
  if (code == 0) code = earlier;
  if (std::fclose(stdout) != 0 && code == 0) code = errno;
  if (code == EPIPE) return false;
  if (code != 0) RaiseSystemError(code, "standard output");
  return true;
}

void EndForGoneReader(int status) {
  // The signal may be ignored or blocked by whoever started the process: its default
  // action, ending the process quietly, is what a closed pipe means.
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
  raise(SIGPIPE);
  std::_Exit(status);
}
