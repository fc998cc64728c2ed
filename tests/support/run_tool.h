#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/native_path.h"

// What one run of a program left behind.
struct RunResult {
  // The exit status; on POSIX systems -1 when the program did not exit normally, on Windows
  // the exception code (0xC0000005 and the like) when it crashed.
  int exit_status = -1;
  std::string out;
  std::string err;
  // Peak memory of the program in KiB: on POSIX systems the kernel's ru_maxrss, on Windows
  // the peak working set. The POSIX figure is an upper bound: the kernel also counts the
  // calling process's resident set at the moment of the spawn, since the child starts on its
  // memory; RunProgram resets that process's own peak first, so this is what the child used
  // or what the caller held then, whichever is more. Wine keeps no figure for a process that
  // has ended and gives 0.
  long peak_rss_kib = 0;
  // On POSIX systems the signal that ended the program, 0 when it exited.
  int signal = 0;
};

// Runs `program` with `args` (argv[1] on, passed unchanged), standard input from the null
// device, and collects its exit status, both output streams and its peak memory.
RunResult RunProgram(const std::filesystem::path& program, const std::vector<NativePath>& args);

// RunProgram on the built program `name`, with the tests' strings as arguments (Native
// converts them).
RunResult RunBuiltProgram(const std::string& name, const std::vector<std::string>& args);

// Where RunOutputTo sends a program's standard output.
enum class OutputSink {
  FullDevice,                // /dev/full: every write fails for want of space
  ClosedPipe,                // a pipe whose reading end is closed, SIGPIPE as the system sets it
  ClosedPipeSignalIgnored,   // the same, with SIGPIPE ignored from the start, as some shells leave it
};

// RunBuiltProgram with standard output to `sink`: `out` stays empty. Windows has the closed
// pipes alone (the two the same there); for FullDevice it raises std::logic_error.
RunResult RunOutputTo(OutputSink sink, const std::string& name, const std::vector<std::string>& args);

// RunBuiltProgram with standard error on a terminal of `columns` columns (a pseudo-terminal;
// standard output to a file): `err` is what the terminal received. Once it has received
// `interrupt_after` carriage returns (a progress line drawn that many times), the program
// gets SIGINT, as from Ctrl-C; with 0, never. Gives up after two minutes. POSIX systems only
// (on Windows it raises std::logic_error).
RunResult RunOnTerminal(const std::string& name, const std::vector<std::string>& args, unsigned short columns,
                        size_t interrupt_after);

// Starts `program` with `args`, standard streams on the null device, and kills it outright
// (SIGKILL, or TerminateProcess on Windows) once `microseconds` have passed, unless it has
// ended by then. True when it was killed; false when it ended first.
bool RunProgramKilledAfter(const std::filesystem::path& program, const std::vector<NativePath>& args,
                           long microseconds);

// Sets the variable `name` of this process's environment, which the programs it runs inherit,
// to `value`; an empty `value` removes it.
void SetEnvironment(const std::string& name, const std::string& value);

// RunBuiltProgram on manifest-dump.
RunResult RunManifestDumpTool(const std::vector<std::string>& args);

// The same with arguments in the native form, as they are.
RunResult RunManifestDumpToolNative(const std::vector<NativePath>& args);

// True when something (a file, folder or link, even a dangling one) is at `path`.
bool PathExists(const std::filesystem::path& path);

// A fresh directory under the system's temporary folder, removed with all it holds.
struct TempDir {
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};
