#pragma once

#include <string>
#include <vector>

#include "builder/exclude_patterns.h"
#include "platform/beneath.h"
#include "platform/item_info.h"
#include "platform/native_path.h"
#include "platform/path_status.h"

// One folder, regular file or symbolic link under the folder of a build.
struct WalkEntry {
  std::string name;       // the stored name: the path under the folder, '/' between components
  NativePath relative;    // the same path in the native form, to open beneath the folder
  PathKind kind = PathKind::Missing;  // File, Folder or Link
  ItemInfo info;                      // of a file or folder, as it was listed
  std::string link_target;            // of a link, as the system returns it
};

// Every item under the folder `root` (not the folder itself) that no pattern of `excludes`
// leaves out (nor a folder above it), sorted by the stored name's bytes. Each folder is
// listed through a handle opened beneath `root` through no link, so that a folder swapped for
// a link while the walk goes on is never listed where the link leads; folders are listed on
// every CPU, a level at a time; links are never followed. Raises, naming the path:
// std::system_error when something cannot be listed or looked at, or a file may not be
// opened for reading; std::runtime_error for a name that is not valid UTF-8, holds '\', ':'
// or a control character or is one of Windows' device names, for an item that is no folder,
// regular file or link (a FIFO, a socket, a device), and for an item that is no longer what
// the listing of its folder found.
std::vector<WalkEntry> WalkFolder(const BeneathRoot& root, const std::vector<ExcludePattern>& excludes);

// The full path of `relative` beneath `root`, as the error lines show it.
std::string ShownPathBeneath(const BeneathRoot& root, const NativePath& relative);

// Raises std::runtime_error: the item at `relative` beneath `root` changed while it was read.
[[noreturn]] void RaiseChangedBeneath(const BeneathRoot& root, const NativePath& relative);

// Raises for a failure, with the system's `code`, to open or look at the item at `relative`
// beneath `root` that the walk found of `kind`: as a change when nothing of that kind is
// there now (it went, or a link or another item took its place), else the system's error.
[[noreturn]] void RaiseItemFailure(const BeneathRoot& root, const NativePath& relative, PathKind kind, int code);
