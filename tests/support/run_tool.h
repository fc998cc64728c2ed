#pragma once

#include <string>
#include <vector>

// What one run of a program left behind.
struct RunResult {
  int exit_status = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
  // Peak resident set of the program in KiB (the kernel's ru_maxrss). It is an upper bound:
  // the kernel also counts the calling process's resident set at the moment of the spawn,
  // since the child starts on its memory; RunProgram resets that process's own peak first,
  // so this is what the child used or what the caller held then, whichever is more.
  long peak_rss_kib = 0;
};

// Runs `program` with `args` (argv[1] on), standard input from /dev/null, and collects its
// exit status, both output streams and its peak resident set.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args);

// RunProgram on the built manifest-dump.
RunResult RunManifestDumpTool(const std::vector<std::string>& args);

// True when something (a file, folder or link, even a dangling one) is at `path`.
bool PathExists(const std::string& path);

// A fresh directory under the system's temporary folder, removed with all it holds.
struct TempDir {
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};
