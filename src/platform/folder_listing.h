#pragma once

#include <string>
#include <vector>

#include "platform/beneath.h"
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

// The same for the folder at `root`/`relative` (the root itself when `relative` is empty),
// reached through no link at all (LinkRule::Refuse): a folder found by listing its parent
// is listed, never where a link put in its place since then leads.
std::vector<FolderItem> ListFolderBeneath(const BeneathRoot& root, NativePathView relative,
                                          const std::string& context);
