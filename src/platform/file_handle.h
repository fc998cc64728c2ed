#pragma once

#include <cstdint>

#include "platform/native_path.h"

// Owns one file opened read-only, or none. Every failing call raises std::system_error with
// the system's code (RaiseLastSystemError), so its what() is the system's own text for it.
struct FileHandle {
  // Opens an existing file for reading, other readers allowed; never creates one. A folder
  // is refused here, whatever the system would let a read of it do.
  explicit FileHandle(const NativePathChar* path);
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { Close(); }

  // Size of the open file in bytes, as the file system reports it.
  uint64_t Size() const;

  // One positioned read request of up to `count` bytes at `offset` into `destination`;
  // returns the count delivered, 0 at the end of the file. It leaves the file position alone,
  // so that several threads may read one file at once. Interrupted requests are repeated.
  uint32_t ReadAt(uint64_t offset, uint8_t* destination, uint32_t count) const;

  // Reads exactly `count` bytes at `offset`, repeating requests that deliver less until the
  // file ends. Raises std::range_error("unexpected end of file") when the file ends first.
  void ReadExactlyAt(uint64_t offset, uint8_t* destination, uint32_t count) const;

  // Closes the file if one is held; a second call does nothing.
  void Close() noexcept;

 private:
  // The descriptor, or the Windows HANDLE as an integer; -1 (the invalid value of both) when
  // no file is held.
  intptr_t handle = -1;
};
