#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "support/build_locations.h"
#include "support/manifest_builder.h"
#include "support/native_names.h"
#include "support/run_tool.h"

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// Opens `path` as a handle that the child inherits.
OwnedHandle OpenInherited(const NativePath& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a standard stream for the child");
  return OwnedHandle(handle);
}

// One argument as the C run time of the child splits the command line again: in quotes,
// with each quote escaped by a backslash and each run of backslashes doubled where a quote
// follows it.
void AppendQuoted(const NativePath& argument, std::wstring& command) {
  command += L'"';
  size_t backslashes = 0;
  for (const wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    command.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    command += unit;
  }
  command.append(2 * backslashes, L'\\');
  command += L'"';
}

// Held while a child's inheritable handles exist: a child inherits every inheritable handle
// of this process, so a child started at the same time by another thread would keep this
// child's output files open, and they could not be removed, until it ended too.
std::mutex start_lock;

// A pipe whose reading end is closed already, its writing end for the child.
OwnedHandle PipeWithoutReader() {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE reader = nullptr, writer = nullptr;
  if (!CreatePipe(&reader, &writer, &inherited, 0)) throw std::runtime_error("cannot make a pipe for the child");
  CloseHandle(reader);
  return OwnedHandle(writer);
}

// Runs `program` with standard output to a file that is read back into `out`, or with
// `closed_pipe`, to a pipe without a reader.
RunResult Spawn(const std::filesystem::path& program, const std::vector<NativePath>& args, bool closed_pipe) {
  TempDir scratch;
  const std::string out_path = scratch.File("stdout");
  const std::string err_path = scratch.File("stderr");
  std::wstring command;
  AppendQuoted(program.native(), command);
  for (const NativePath& arg : args) {
    command += L' ';
    AppendQuoted(arg, command);
  }
  PROCESS_INFORMATION process{};
  {
    const std::lock_guard<std::mutex> starting(start_lock);
    // Only while the child starts: it keeps its own copies, so that the files are complete
    // once it has ended.
    const OwnedHandle input = OpenInherited(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const OwnedHandle output =
        closed_pipe ? PipeWithoutReader() : OpenInherited(Native(out_path), GENERIC_WRITE, CREATE_ALWAYS);
    const OwnedHandle error = OpenInherited(Native(err_path), GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = error.get();
    // Without a console of its own: the child's standard streams are the files alone. Under a
    // heavy parallel load Wine now and then fails to start a process at all; such a start is
    // tried again, a few times with a pause, before the test gives up with the system's code.
    for (int attempt = 1;; ++attempt) {
      if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr,
                         &startup, &process))
        break;
      const DWORD code = GetLastError();
      if (attempt == 5)
        throw std::runtime_error("cannot start " + program.string() + " (system error " + std::to_string(code) + ")");
      std::fprintf(stderr, "cannot start %s (system error %lu); trying again\n", program.string().c_str(),
                   static_cast<unsigned long>(code));
      Sleep(200 * attempt);
    }
  }
  const OwnedHandle child(process.hProcess);
  CloseHandle(process.hThread);
  if (WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0)
    throw std::runtime_error("cannot wait for " + program.string());
  RunResult result;
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(child.get(), &exit_code)) throw std::runtime_error("no exit code from " + program.string());
  result.exit_status = static_cast<int>(exit_code);
  PROCESS_MEMORY_COUNTERS memory{};
  if (GetProcessMemoryInfo(child.get(), &memory, sizeof memory))
    result.peak_rss_kib = static_cast<long>(memory.PeakWorkingSetSize / 1024);
  if (!closed_pipe) result.out = ReadFileBytes(out_path);
  result.err = ReadFileBytes(err_path);
  return result;
}

}  // namespace

RunResult RunProgram(const std::filesystem::path& program, const std::vector<NativePath>& args) {
  return Spawn(program, args, false);
}

RunResult RunOutputTo(OutputSink sink, const std::string& name, const std::vector<std::string>& args) {
  if (sink == OutputSink::FullDevice) throw std::logic_error("Windows has no full device: cannot run " + name + " so");
  // Windows has no SIGPIPE: both pipes are the same here.
  std::vector<NativePath> native;
  for (const std::string& arg : args) native.push_back(Native(arg));
  return Spawn(ProgramExecutable(name), native, true);
}

bool RunProgramKilledAfter(const std::filesystem::path& program, const std::vector<NativePath>& args,
                           long microseconds) {
  std::wstring command;
  AppendQuoted(program.native(), command);
  for (const NativePath& arg : args) {
    command += L' ';
    AppendQuoted(arg, command);
  }
  PROCESS_INFORMATION process{};
  {
    const std::lock_guard<std::mutex> starting(start_lock);
    const OwnedHandle input = OpenInherited(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const OwnedHandle output = OpenInherited(L"NUL", GENERIC_WRITE, OPEN_EXISTING);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &process))
      throw std::runtime_error("cannot start " + program.string());
  }
  const OwnedHandle child(process.hProcess);
  CloseHandle(process.hThread);
  const DWORD wait = WaitForSingleObject(child.get(), static_cast<DWORD>(microseconds / 1000));
  if (wait == WAIT_OBJECT_0) return false;
  TerminateProcess(child.get(), 9);
  WaitForSingleObject(child.get(), INFINITE);
  return true;
}

void SetEnvironment(const std::string& name, const std::string& value) {
  if (!SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str()))
    throw std::runtime_error("cannot set " + name + " in the environment");
}
