#pragma once

#include <cstdint>

#include "memory/large_block.h"
#include "platform/native_path.h"

// The whole manifest file in memory: exactly the file's bytes, no terminator.
struct ByteBuffer {
  LargeBlock block;
  uint32_t size = 0;

  const uint8_t* data() const { return block.data(); }
};

// Files of this size and more are refused before anything is allocated.
constexpr uint64_t MaxFileSize = 0xFFFFFFFF;

// Loads the file at `path` with one size query, one allocation of exactly that size and
// reads straight into it. Raises std::system_error (the system's code, in the system
// category) when the OS refuses the file, std::bad_alloc for a file of MaxFileSize bytes or more or when memory
// runs out, and std::range_error("unexpected end of file") when the file is shorter than
// its size said. The file is closed on every path.
ByteBuffer ReadWholeFile(const NativePathChar* path);
