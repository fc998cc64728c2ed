#pragma once

#include <cstdint>

#include "platform/native_path.h"

// A file opened read-only to check its contents, where a failure is a finding about that
// file, not an error of the run: the open and each read give the system's code instead of
// raising. Several threads may read one file at once.
struct CheckedFile {
  // Opens an existing file for reading, other programs' readers and writers allowed; `error`
  // is the system's code when it does not open.
  explicit CheckedFile(const NativePathChar* path);
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;
  ~CheckedFile();

  bool is_open() const { return handle != -1; }

  // One positioned read of up to `count` bytes at `offset`; `delivered` is 0 at the end of
  // the file, `error` the system's code when the read failed. Interrupted reads are repeated.
  struct Outcome {
    uint32_t delivered = 0;
    int error = 0;
  };
  Outcome ReadAt(uint64_t offset, uint8_t* destination, uint32_t count) const;

  intptr_t handle = -1;  // as in FileHandle
  int error = 0;
};
