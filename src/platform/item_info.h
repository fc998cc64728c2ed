#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/beneath.h"
#include "platform/file.h"
#include "platform/native_path.h"
#include "platform/path_status.h"

// What a file's bytes depend on, to tell whether it changed while it was read: its size, the
// time of its last write, the time of its last change (which a write or a change of the time
// of last write sets to now, and which no user can set back) and the file's identity on its
// file system, in the system's own units. A file rewritten in place at its size, with its
// time of last write put back, has another time of last change.
struct FileStamp {
  uint64_t size = 0;
  int64_t modified = 0;
  int64_t changed = 0;    // Linux: the inode's ctime; Windows: the file's ChangeTime
  uint64_t identity = 0;  // Linux: the inode number; Windows: the file index
  bool operator==(const FileStamp&) const = default;
};

// What a manifest records of an item of a folder, links not followed.
struct ItemInfo {
  FileStamp stamp;         // of a file
  bool executable = false;  // some execute bit is set (never on Windows)
  bool read_only = false;   // the owner may not write (on Windows: the read-only attribute)
  bool hidden = false;      // Windows' hidden attribute (never elsewhere)
};

// An item of a folder as a build records it, looked at through the open folder that listed
// it, no link followed.
struct ListedItem {
  NativePath name;                    // no separator
  PathKind kind = PathKind::Other;    // File, Folder, Link, or Other for anything else
  ItemInfo info;                      // of a file or folder
  std::string link_target;            // of a link, as the system returns it
  // The system's code when the item could not be looked at, or, for a file, when this
  // process may not open it for reading.
  int error = 0;
};

struct ItemListing {
  std::vector<ListedItem> items;
  int error = 0;  // the system's code when the folder could not be listed, or not to its end
};

// The items of the folder at `root`/`relative` (the root itself when `relative` is empty),
// reached through no link at all (LinkRule::Refuse), without "." and "..", in no particular
// order, each looked at as it stands now. On Windows the way is checked first and the folder
// then listed by its full path: a link put on the way between the two is followed.
ItemListing ListItemsBeneath(const BeneathRoot& root, NativePathView relative);

// The stamp of an open file; 0, or the system's code when it cannot be read.
int StampOfOpenFile(const File& file, FileStamp& stamp);
