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
};

// Runs `program` with `args` (argv[1] on, passed unchanged), standard input from the null
// device, and collects its exit status, both output streams and its peak memory.
RunResult RunProgram(const std::filesystem::path& program, const std::vector<NativePath>& args);

// RunProgram on the built program `name`, with the tests' strings as arguments (Native
// converts them).
RunResult RunBuiltProgram(const std::string& name, const std::vector<std::string>& args);

// Starts `program` with `args`, standard streams on the null device, and kills it outright
// (SIGKILL, or TerminateProcess on Windows) once `microseconds` have passed, unless it has
// ended by then. True when it was killed; false when it ended first.
bool RunProgramKilledAfter(const std::filesystem::path& program, const std::vector<NativePath>& args,
                           long microseconds);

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
