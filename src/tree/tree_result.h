#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "content_manifest.pb.h"

// What a check of a folder against a manifest found.

enum class ProblemKind : uint8_t {
  Missing, NotAFile, NotAFolder, Link, Size, Damaged, UnsafeName, Unreadable, Outside,
  Mode,  // the bytes are intact; the permission bits disagree with the X or R flag
};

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
  int error_code = 0;                          // Unreadable: the system's code
  uint32_t found_mode = 0;                     // Mode: the permission bits found
};

// The problems of a check in the order they were added, kept compact: a problem costs 5
// bytes and what it has beyond its kind (a found size, a found link, the damaged chunks, an
// error code), so that millions of missing files take no more than a few MiB. What the
// manifest holds (the expected size and link) is read from `payload` when a problem is
// looked at. Iterating gives each problem whole, as a value.
class ProblemList {
 public:
  explicit ProblemList(const ContentManifestPayload* payload = nullptr) : payload_(payload) {}

  void Add(const EntryProblem& problem);
  size_t size() const { return indexes_.size(); }
  bool empty() const { return indexes_.empty(); }

  class Iterator {
   public:
    using value_type = EntryProblem;
    using difference_type = std::ptrdiff_t;
    EntryProblem operator*() const;
    Iterator& operator++();
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    friend class ProblemList;
    Iterator(const ProblemList* list, size_t at) : list_(list), at_(at) {}
    const ProblemList* list_;
    size_t at_;
    size_t size_ = 0, link_ = 0, damage_ = 0, error_ = 0, mode_ = 0;  // the next of each side list
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, indexes_.size()}; }

 private:
  struct Damage {
    std::vector<ChunkSpan> chunks;
    bool whole_file = false;
  };
  const ContentManifestPayload* payload_;
  std::vector<uint32_t> indexes_;  // a manifest holds fewer than 2^31 mappings
  std::vector<ProblemKind> kinds_;
  std::vector<uint64_t> found_sizes_;                   // of each Size problem, in order
  std::vector<std::optional<std::string>> found_links_;  // of each Link problem
  std::vector<Damage> damage_;                          // of each Damaged problem
  std::vector<int> errors_;                             // of each Unreadable problem
  std::vector<uint32_t> modes_;                         // of each Mode problem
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
  uint64_t bytes_checked = 0;  // bytes hashed
  ProblemList problems;        // in stored order
  // Paths under the folder that no mapping names, and folders that could not be listed,
  // sorted by name's bytes; only when asked for.
  std::optional<std::vector<ExtraItem>> extra;
};
