#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "support/build_locations.h"
#include "support/manifest_builder.h"

// Runs `run(data, size)` on a copy of `bytes` in a heap block of exactly their size, so that a
// sanitizer build reports any read past their end.
template <typename Run>
auto RunOnExactCopy(const std::string& bytes, const Run& run) {
  const auto copy = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  return run(copy.get(), bytes.size());
}

// Calls `replay(bytes)` for each saved input of the folder `relative` of the source tree
// (every file but its README), each under a trace of its name.
template <typename Replay>
void ForEachSavedInput(const std::string& relative, const Replay& replay) {
  const std::filesystem::path folder = SourceTreePath(relative);
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    SCOPED_TRACE(entry.path().filename().string());
    replay(ReadFileBytes(entry.path()));
  }
}
