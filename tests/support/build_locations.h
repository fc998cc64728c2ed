#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Where the test programs find what the build made and the source tree holds. On Linux these
// are the build's absolute paths; a Windows build finds both relative to the folder of its own
// program, so that it runs wherever the build tree is seen from, with no path mapping.

// The file or folder `relative` (with '/' separators) in the source tree.
std::filesystem::path SourceTreePath(const std::string& relative);

// The built program `name` (manifest-dump, manifest-verify, ...), with ".exe" on Windows.
std::filesystem::path ProgramExecutable(const std::string& name);

// The file or folder `relative` (with '/' separators) in the build folder, beside the programs.
std::filesystem::path BuildTreePath(const std::string& relative);

// The names of the project's programs, as CMake lists them (MANIFEST_PROGRAMS).
std::vector<std::string> BuiltPrograms();
