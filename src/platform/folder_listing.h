#pragma once

#include <string>
#include <vector>

#include "platform/native_path.h"
#include "platform/path_status.h"

// One item of a folder: its name (no separator) and what it is, links not followed.
struct FolderItem {
  NativePath name;
  PathKind kind = PathKind::Other;
};

// The items of the folder at `path`, without "." and "..", in no particular order. Raises
// std::system_error, with `context` before the system's text, when the folder cannot be
// listed.
std::vector<FolderItem> ListFolder(const NativePathChar* path, const std::string& context);
