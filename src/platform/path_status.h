#pragma once

#include <cstdint>
#include <string>

#include "platform/native_path.h"

// What stands at a path, as a file tool sees it.
enum class PathKind : uint8_t {
  Missing,  // nothing: a component is missing or is a file, or a link leads nowhere
  File,     // a regular file
  Folder,
  Link,     // a symbolic link (only when links are not followed)
  Other,    // a device, a pipe, a socket
  Outside,  // a link on the way leads outside the folder the path was resolved beneath
};

struct PathStatus {
  PathKind kind = PathKind::Missing;
  uint64_t size = 0;  // of a file
  // The system's code when the system refused to say (permission, I/O error); kind is then
  // Missing and the code is in SystemErrorCategory().
  int error = 0;
  // Where the look gave them (a lookup beneath a folder, FolderTree::Status): the permission
  // bits (POSIX) or the attributes (Windows) of what was found; else 0.
  uint32_t mode_bits = 0;
  // Where the look gave it (the looks of store_files.h): the time of the last write, in
  // nanoseconds since 1970 (UTC), as the file system stamps it; else 0.
  int64_t modified = 0;
};

// True where files carry POSIX permission bits (an owner-execute bit, write bits); false on
// Windows, whose files have attributes instead.
extern const bool FilePermissionBits;

// The status of what is at `path`. With `follow_links`, a symbolic link at the end of the
// path is followed to what it names; without, it is reported as a link. Links on the way to
// the last component are followed either way.
PathStatus StatusOf(const NativePathChar* path, bool follow_links);

// True when the system's `code`, from an open or a look-up of a path, says that nothing
// stands there, or that a file or a link stands where the path needs a folder, or a link
// where no link may be followed: the item went, or something else took its place.
bool NamesNothingThere(int code);

// Raises std::system_error, with `context` before the system's text, unless `path` names a
// folder (links followed): the system's code when it cannot be reached, else its code for
// "not a folder".
void RequireFolder(const NativePathChar* path, const std::string& context);

// The symbolic link at `path`: whether there is one, and its target text, byte for byte as
// stored (UTF-8 on Windows); or the system's code when it cannot be read.
struct LinkTarget {
  bool is_link = false;
  std::string target;
  int error = 0;
};
LinkTarget ReadLinkTarget(const NativePathChar* path);
