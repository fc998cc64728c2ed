#pragma once

#include <cstdint>

#include "platform/beneath.h"
#include "platform/native_path.h"
#include "platform/path_status.h"

// A file opened read-only to check its contents, where a failure is a finding about that
// file, not an error of the run: the open and each read give the system's code instead of
// raising. Several threads may read one file at once.
struct CheckedFile {
  // Opens what is at `root`/`relative` for reading, links by `rule` (the last one followed
  // too), other programs' readers and writers allowed. The open never waits (a pipe or a
  // device put in the file's place opens at once), and what was opened is looked at through
  // the open handle: `status` is File with its size when a regular file opened, another kind
  // when something else is there (nothing may be read then), or the system's code when the
  // open failed. On Windows the path is checked by the rule and then opened by its full
  // path, so that a link put on the way meanwhile is followed (see beneath.h).
  CheckedFile(const BeneathRoot& root, NativePathView relative, LinkRule rule);
  // The same for the file at `path`, a link at its end not followed (what stands there is
  // then not a regular file), for a program that walks a folder of its own.
  explicit CheckedFile(const NativePathChar* path);
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;
  ~CheckedFile();

  bool is_open() const { return handle != -1 && status.kind == PathKind::File; }

  // The size of the open file now, or the system's code.
  PathStatus Current() const;

  // One positioned read of up to `count` bytes at `offset`; `delivered` is 0 at the end of
  // the file, `error` the system's code when the read failed. Interrupted reads are repeated.
  struct Outcome {
    uint32_t delivered = 0;
    int error = 0;
  };
  Outcome ReadAt(uint64_t offset, uint8_t* destination, uint32_t count) const;

  intptr_t handle = -1;  // as in FileHandle
  PathStatus status;
};
