#pragma once

#include <cstdint>
#include <string>

#include "platform/native_path.h"
#include "platform/path_status.h"

// What the writers of a chunk store and its collector need of the system to share a store:
// the times of files, a refresh of a file's time, renames that never replace, removals, and
// the claims by which a writer says that it is at work. Times are nanoseconds since 1970
// (UTC), as the file system stamps them.

// What stands at `path`, a link at its end not followed, and the time of its last write.
struct TimedStatus {
  PathKind kind = PathKind::Missing;
  uint64_t size = 0;
  int64_t modified = 0;
  int error = 0;  // the system's code when it cannot say; kind is then Missing
};
TimedStatus TimedStatusOf(const NativePathChar* path);

// The time now, by the clock that the file system stamps writes with, rounded down to that
// clock's step: no file written after this call bears an earlier time.
int64_t FileClockNow();

// Sets the time of the last write of the file at `path` (a link at its end not followed) to
// now. 0, or the system's code (IsMissingCode when nothing is there).
int RefreshModified(const NativePathChar* path);

// Renames the file `from` to `to` unless something is at `to`. 0, or the system's code
// (IsExistsCode when `to` is taken, IsMissingCode when `from` is gone).
int RenameWithoutReplacing(const NativePathChar* from, const NativePathChar* to);

// Removes the file (or link) at `path`, never a folder. 0, or the system's code.
int RemoveFile(const NativePathChar* path);

// The system's codes for "nothing at that path" and for "something is at that path already".
bool IsMissingCode(int code);
bool IsExistsCode(int code);

// A file that says, while the process that made it holds it, that the process is at work on
// the folder it is in. Made exclusively at `path`; removed when the owner is destroyed, and
// by ProbeClaim once the process has died (on Windows the system removes it then). The
// constructor returns only once the claim is held at `path`: a claim removed by a probe
// before it was held is made again. Raises std::system_error, with `context`, when it cannot
// be made.
struct WorkClaim {
  WorkClaim(const NativePathChar* path, const std::string& context);
  WorkClaim(const WorkClaim&) = delete;
  WorkClaim& operator=(const WorkClaim&) = delete;
  ~WorkClaim();

  NativePath path;
  intptr_t handle = -1;  // as in FileHandle
};

// Whether a live process holds the claim file at `path`, and the time it was made. A file
// there that no process holds is removed when `remove_unheld` (it is then gone or about to be
// made again by a claimer that had not held it yet); never when it is held.
struct ClaimProbe {
  bool held = false;
  bool removed = false;
  int64_t modified = 0;
  int error = 0;  // the system's code when the file could not be looked at
};
ClaimProbe ProbeClaim(const NativePathChar* path, bool remove_unheld);
