#pragma once

#include <algorithm>
#include <cstddef>

// How the comparison splits a payload's entries into tasks: blocks of EntriesPerBlock in
// stored order. A thread pays for itself from a few blocks on.
constexpr size_t EntriesPerBlock = 2048;
constexpr size_t MinEntriesPerThread = 4 * EntriesPerBlock;

inline size_t BlockCount(size_t entries) { return (entries + EntriesPerBlock - 1) / EntriesPerBlock; }

struct EntryRange {
  size_t begin, end;
};

inline EntryRange BlockRange(size_t block, size_t entries) {
  return {block * EntriesPerBlock, std::min(entries, (block + 1) * EntriesPerBlock)};
}
