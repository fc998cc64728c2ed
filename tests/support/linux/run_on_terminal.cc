/*
 * Runs a built program with its standard error on a pseudo-terminal and collects what it writes
 * there, while standard output goes to a scratch file. The terminal gets its size and raw mode
 * before the program starts, so the program finds them in place from its first write. A read loop
 * then gathers the output, may send one SIGINT, and ends on hang-up or after two minutes. Only
 * then is the child reaped and its output file read.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "support/build_locations.h"
#include "support/manifest_builder.h"
#include "support/run_tool.h"

extern char** environ;

namespace {

// Closes the descriptor on every way out, including the exceptions below. Copying is deleted
// because two owners would close the same number twice.
struct OwnedFd {
  explicit OwnedFd(int descriptor) : fd(descriptor) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

}  // namespace

RunResult RunOnTerminal(const std::string& name, const std::vector<std::string>& args, unsigned short columns,
                        size_t interrupt_after) {
  const OwnedFd terminal(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  // The other side cannot be opened by name until unlockpt has succeeded.
  if (terminal.fd < 0 || grantpt(terminal.fd) != 0 || unlockpt(terminal.fd) != 0)
    throw std::runtime_error("cannot make a pseudo-terminal");
  // ptsname returns a static buffer, so the name is copied at once.
  const std::string terminal_name = ptsname(terminal.fd);
  struct winsize size {};
  size.ws_row = 24;
  size.ws_col = columns;
  if (ioctl(terminal.fd, TIOCSWINSZ, &size) != 0) throw std::runtime_error("cannot size the pseudo-terminal");
  // The bytes as the program wrote them, without the line discipline's changes.
  struct termios mode {};
  if (tcgetattr(terminal.fd, &mode) == 0) {
    // Output processing would turn "\n" into "\r\n" and so add to the '\r' count that triggers the
    // interrupt.
    cfmakeraw(&mode);
    tcsetattr(terminal.fd, TCSANOW, &mode);
  }

  TempDir scratch;
  const std::string out_path = scratch.File("stdout");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child opens this side itself and the parent does not hold it; an open copy in the parent
  // would keep the hang-up from arriving when the program ends.
  posix_spawn_file_actions_addopen(&actions, 2, terminal_name.c_str(), O_RDWR | O_NOCTTY, 0);
  const std::string program = ProgramExecutable(name).string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);

  // Read until the program's end closes the terminal's other side (EIO), or the time is up.
  RunResult result;
  bool interrupted = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    pollfd ready{terminal.fd, POLLIN, 0};
    // The 200 ms limit lets the deadline below be checked even while the program is silent.
    if (poll(&ready, 1, 200) < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > give_up) {
      // The killed child is still reaped below, and the result then carries SIGKILL as its signal.
      kill(pid, SIGKILL);
      break;
    }
    if ((ready.revents & (POLLIN | POLLHUP)) == 0) continue;
    char bytes[4096];
    const ssize_t count = read(terminal.fd, bytes, sizeof bytes);
    // Output still buffered at hang-up is read first; after it read fails and the loop ends.
    if (count <= 0) break;
    result.err.append(bytes, static_cast<size_t>(count));
    // The count covers everything received so far, so it does not matter how reads split the
    // output. With interrupt_after 3, SIGINT goes out once the third '\r' has arrived; 0 means no
    // interrupt.
    if (!interrupted && interrupt_after > 0 &&
        static_cast<size_t>(std::count(result.err.begin(), result.err.end(), '\r')) >= interrupt_after) {
      kill(pid, SIGINT);
      interrupted = true;
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for " + program);
  }
  // An exit status of -1 means that the program did not exit by itself; `signal` then tells what
  // ended it.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.out = ReadFileBytes(out_path);
  return result;
}
