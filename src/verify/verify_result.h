#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a check of a folder against a manifest found.

enum class ProblemKind { Missing, NotAFile, NotAFolder, Link, Size, Damaged, UnsafeName, Unreadable };

// A chunk as the manifest gives it: `cb_original` bytes at `offset`.
struct ChunkSpan {
  uint64_t offset = 0;
  uint32_t size = 0;
  bool operator==(const ChunkSpan&) const = default;
};

// The problem of one mapping; each mapping has one at most.
struct EntryProblem {
  size_t index = 0;  // the mapping's position in the manifest, from 0
  ProblemKind kind = ProblemKind::Missing;
  uint64_t expected_size = 0, found_size = 0;  // Size
  std::string expected_link;                   // Link
  std::optional<std::string> found_link;       // Link: nothing when the path is not a link
  std::vector<ChunkSpan> chunks;               // Damaged: the damaged chunks, in stored order
  bool whole_file = false;                     // Damaged: the SHA-1 of the whole file decided
  std::string error;                           // Unreadable: the system's text
};

// What --extra found under the folder: an item that no mapping names, or a folder that
// could not be listed (whose items, or the rest of them, are not known).
struct ExtraItem {
  std::string name;   // relative to the folder, with '/'; "." for the folder itself
  std::string error;  // a folder not listed: the system's text; empty for an extra item
};

struct VerifyResult {
  size_t entries = 0;
  size_t intact = 0;
  uint64_t bytes_checked = 0;          // bytes hashed
  std::vector<EntryProblem> problems;  // in stored order
  // Paths under the folder that no mapping names, and folders that could not be listed,
  // sorted by name's bytes; only when asked for.
  std::optional<std::vector<ExtraItem>> extra;
};
