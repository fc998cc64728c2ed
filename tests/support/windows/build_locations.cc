#include "support/build_locations.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace {

// The folder of this process's program file.
std::filesystem::path ProgramFolder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) throw std::runtime_error("GetModuleFileNameW failed");
    if (length < name.size()) {
      name.resize(length);
      return std::filesystem::path(name).parent_path();
    }
    name.resize(2 * name.size());
  }
}

// `relative`, a path that the build computed relative to the test programs' folder, as a
// path from here.
std::filesystem::path FromProgramFolder(const char8_t* relative) {
  return (ProgramFolder() / std::filesystem::path(relative)).lexically_normal();
}

}  // namespace

std::filesystem::path SourceTreePath(const std::string& relative) {
  return FromProgramFolder(u8"" MANIFEST_DUMP_SOURCE_DIR_FROM_TESTS) / std::filesystem::path(relative).make_preferred();
}

std::filesystem::path ProgramExecutable(const std::string& name) {
  return FromProgramFolder(u8"" MANIFEST_PROGRAMS_DIR_FROM_TESTS) / std::filesystem::path(name + ".exe");
}

std::filesystem::path BuildTreePath(const std::string& relative) {
  return FromProgramFolder(u8"" MANIFEST_PROGRAMS_DIR_FROM_TESTS) / std::filesystem::path(relative).make_preferred();
}
