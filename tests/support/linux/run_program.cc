#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <thread>
#include <fstream>
#include <stdexcept>

#include "support/build_locations.h"
#include "support/manifest_builder.h"
#include "support/native_names.h"
#include "support/run_tool.h"

extern char** environ;

namespace {

// The child of posix_spawn runs on this process's memory until it execs, and the kernel
// keeps that memory's peak as the child's starting peak. Resetting this process's peak to
// its current resident set keeps earlier, freed allocations of the tests out of the child's
// figure. Best effort: where /proc does not allow it the figure is only less tight.
void ResetOwnPeakRss() {
  std::ofstream clear_refs("/proc/self/clear_refs");
  clear_refs << "5";
}

struct OwnedFd {
  explicit OwnedFd(int descriptor) : fd(descriptor) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { close(fd); }
  int fd;
};

// Sets the disposition of SIGPIPE while it lives: posix_spawn hands an ignored signal on to
// the child, and a signal that is caught becomes the default there.
struct PipeSignalIgnored {
  explicit PipeSignalIgnored(bool on) : on_(on) {
    if (on_) previous_ = std::signal(SIGPIPE, SIG_IGN);
  }
  ~PipeSignalIgnored() {
    if (on_) std::signal(SIGPIPE, previous_);
  }
  bool on_;
  void (*previous_)(int) = SIG_DFL;
};

// Runs `program` with standard output on `out_fd` when it is 0 or more, else to a file that
// is read back into `out`.
RunResult Spawn(const std::filesystem::path& program, const std::vector<NativePath>& args, int out_fd,
                bool ignore_pipe_signal) {
  TempDir scratch;
  const std::string out_path = scratch.File("stdout");
  const std::string err_path = scratch.File("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ResetOwnPeakRss();
  pid_t pid = 0;
  int spawned = 0;
  {
    const PipeSignalIgnored ignored(ignore_pipe_signal);
    spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program.string());
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for " + program.string());
  }
  RunResult result;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.peak_rss_kib = usage.ru_maxrss;
  if (out_fd < 0) result.out = ReadFileBytes(out_path);
  result.err = ReadFileBytes(err_path);
  return result;
}

}  // namespace

RunResult RunProgram(const std::filesystem::path& program, const std::vector<NativePath>& args) {
  return Spawn(program, args, -1, false);
}

RunResult RunOutputTo(OutputSink sink, const std::string& name, const std::vector<std::string>& args) {
  std::vector<NativePath> native;
  for (const std::string& arg : args) native.push_back(Native(arg));
  int fds[2] = {-1, -1};
  if (sink == OutputSink::FullDevice) {
    fds[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
  } else if (pipe2(fds, O_CLOEXEC) == 0) {
    close(fds[0]);  // no reader from the start
  }
  if (fds[1] < 0) throw std::runtime_error("cannot open the output for " + name);
  const OwnedFd output{fds[1]};
  return Spawn(ProgramExecutable(name), native, output.fd, sink == OutputSink::ClosedPipeSignalIgnored);
}

bool RunProgramKilledAfter(const std::filesystem::path& program, const std::vector<NativePath>& args,
                           long microseconds) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program.string());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return false;
    if (ended < 0 && errno != EINTR) throw std::runtime_error("cannot wait for " + program.string());
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("cannot wait for " + program.string());
  return !WIFEXITED(status);
}

void SetEnvironment(const std::string& name, const std::string& value) {
  const int result = value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
  if (result != 0) throw std::runtime_error("cannot set " + name + " in the environment");
}
