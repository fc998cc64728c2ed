#pragma once

#include <cstdint>

// Owns one file descriptor opened read-only, or none (-1). Every failing call raises a
// std::system_error holding errno in the system category, with no context text, so its
// what() is the system's own text for the code.
struct FileHandle {
  explicit FileHandle(const char* path);  // opens an existing file for reading
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { Close(); }

  // Size of the open file in bytes, as the file system reports it.
  uint64_t Size() const;

  // One read request of up to `count` bytes into `destination`; returns the count delivered,
  // 0 at the end of the file. Interrupted requests are repeated.
  uint32_t Read(uint8_t* destination, uint32_t count) const;

  // Reads exactly `count` bytes, repeating requests that deliver less until the file ends.
  // REQUIRES: nothing has been read yet. Raises std::range_error("unexpected end of file")
  // when the file ends first.
  void ReadExactly(uint8_t* destination, uint32_t count) const;

  // Closes the descriptor if one is held; a second call does nothing.
  void Close() noexcept;

  int fd = -1;
};
