/*
 * Joins each relative path to a folder fixed at compile time; an absolute argument would replace
 * that folder, as path's operator/ does.
 */
#include "support/build_locations.h"

std::filesystem::path SourceTreePath(const std::string& relative) {
  return std::filesystem::path(MANIFEST_DUMP_SOURCE_DIR) / relative;
}

std::filesystem::path ProgramExecutable(const std::string& name) {
  return std::filesystem::path(MANIFEST_PROGRAMS_DIR) / name;
}

std::filesystem::path BuildTreePath(const std::string& relative) {
  return std::filesystem::path(MANIFEST_PROGRAMS_DIR) / relative;
}
