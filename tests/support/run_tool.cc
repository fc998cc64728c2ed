#include "support/run_tool.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/build_locations.h"
#include "support/native_names.h"

RunResult RunBuiltProgram(const std::string& name, const std::vector<std::string>& args) {
  std::vector<NativePath> native;
  for (const std::string& arg : args) native.push_back(Native(arg));
  return RunProgram(ProgramExecutable(name), native);
}

RunResult RunManifestDumpTool(const std::vector<std::string>& args) { return RunBuiltProgram("manifest-dump", args); }

RunResult RunManifestDumpToolNative(const std::vector<NativePath>& args) {
  return RunProgram(ProgramExecutable("manifest-dump"), args);
}

bool PathExists(const std::filesystem::path& path) {
  std::error_code error;
  // Errors are not thrown, and one other than not-found, such as denied access, counts as present.
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  // A folder already under that name gives false and another name is drawn; other failures throw.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "manifest-dump-%016llx", static_cast<unsigned long long>(random()));
    // create_directory makes the folder only when nothing is there yet.
    if (std::filesystem::create_directory(base / name)) {
      std::filesystem::permissions(base / name, std::filesystem::perms::owner_all);
      path = (base / name).string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder in " + base.string());
}

TempDir::~TempDir() {
  // Under Wine a child that has ended may hold its output files open a moment longer, and
  // a file held open cannot be removed there: the removal is tried again a few times.
  for (int attempt = 1; attempt <= 10; ++attempt) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (!error) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
  }
}
