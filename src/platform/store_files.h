#pragma once

#include <cstdint>
#include <string>

#include "platform/beneath.h"
#include "platform/native_path.h"
#include "platform/path_status.h"

// What the writers of a chunk store and its collector need of the system to share a store:
// the times of files, a refresh of a file's time, renames that never replace, removals, and
// the claims by which a writer says that it is at work. Times are nanoseconds since 1970
// (UTC), as the file system stamps them.

// What stands at `path`, a link at its end not followed, and the time of its last write
// (`modified`); `error` is the system's code when it cannot say.
PathStatus TimedStatusOf(const NativePathChar* path);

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

// A folder of a store held open, reached beneath the store's root through no link at all
// (LinkRule::Refuse), so that what is done to the names in it happens in that folder and
// never where a link put in its place since it was listed leads. The ...In calls below do
// what the calls above do, to the item `name` (one component) of the folder.
//
// On Linux each call acts relative to the folder's descriptor (fstatat, utimensat, renameat2,
// unlinkat), a link at the end never followed. On Windows the promise is weaker: the folder is
// opened without following a reparse point, refused when it is one, and held without sharing
// deletion, so that while it is held it cannot be renamed, removed or replaced by a link; the
// calls then go by its full path, and the store's own path is trusted as given (a reparse
// point put in place of STORE itself, or of a folder above it, is followed).
struct HeldFolder {
  // Never raises: `error` is the system's code when `relative` is not a folder reached
  // through no link (the code for a loop of links when a link is on the way or at its end).
  HeldFolder(const BeneathRoot& root, NativePathView relative);
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();

  intptr_t handle = -1;  // as in File
  NativePath path;       // its full path, where the system acts by text
  int error = 0;
};
PathStatus TimedStatusIn(const HeldFolder& folder, const NativePathChar* name);
int RefreshModifiedIn(const HeldFolder& folder, const NativePathChar* name);
int RenameWithoutReplacingIn(const HeldFolder& folder, const NativePathChar* from, const NativePathChar* to);
int RemoveFileIn(const HeldFolder& folder, const NativePathChar* name);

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

 private:
  intptr_t handle = -1;  // as in File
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
