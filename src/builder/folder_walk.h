#pragma once

#include <string>
#include <vector>

#include "platform/item_info.h"
#include "platform/native_path.h"
#include "platform/path_status.h"

// One folder, regular file or symbolic link under the folder of a build.
struct WalkEntry {
  std::string name;  // the stored name: the path under the folder, '/' between components
  NativePath path;   // where it is
  PathKind kind = PathKind::Missing;  // File, Folder or Link
  ItemInfo info;                      // of a file or folder
  std::string link_target;            // of a link, as the system returns it
};

// Every item under `folder` (not the folder itself), sorted by the stored name's bytes.
// Folders are listed on every CPU, a level at a time; links are never followed. Raises, naming
// the path: std::system_error when something cannot be listed or looked at, or a file
// cannot be opened for reading;
// std::runtime_error for a name that is not valid UTF-8 or holds '\', ':' or a control
// character, and for an item that is no folder, regular file or link (a FIFO, a socket, a
// device).
std::vector<WalkEntry> WalkFolder(const NativePath& folder);

// Raises std::runtime_error, naming `path`, unless `component` may be a stored name's
// component.
void CheckNameComponent(const std::string& component, const NativePath& path);
