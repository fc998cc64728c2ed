#pragma once

#include <vector>

#include "platform/beneath.h"
#include "platform/native_path.h"
#include "platform/path_status.h"

// One item of a folder: its name (no separator) and what it is, links not followed.
struct FolderItem {
  NativePath name;
  PathKind kind = PathKind::Other;
};

// What a listing of a folder found.
struct FolderListing {
  std::vector<FolderItem> items;
  int error = 0;  // the system's code when the folder could not be listed, or not to its end
};

// The items of the folder at `path`, without "." and "..", in no particular order: all of
// them, or those listed before the system refused to go on (permission, a path too long).
FolderListing ListFolder(const NativePathChar* path);

// The same for the folder at `root`/`relative` (the root itself when `relative` is empty),
// reached through no link at all (LinkRule::Refuse): a folder found by listing its parent
// is listed, never where a link put in its place since then leads. On Windows the way is
// checked first and the folder then listed by its full path: a link put on the way between
// the two is followed.
FolderListing ListFolderBeneath(const BeneathRoot& root, NativePathView relative);
