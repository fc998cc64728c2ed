#pragma once

#include <string>
#include <vector>

#include "content_manifest.pb.h"
#include "platform/beneath.h"
#include "platform/native_path.h"
#include "tree/tree_result.h"

// Every file, folder and link under `folder` that no mapping names, as a path relative to
// it with '/', sorted by bytes. A folder that holds a named entry counts as named and is
// searched; an extra folder is listed once, not what it holds; symbolic links, to folders
// too, are listed, never entered; each folder is reached from `root` through no link. A
// folder to be searched that cannot be listed, or not to its end, is an item too, with the
// system's text, and the search goes on.
std::vector<ExtraItem> FindExtraItems(const ContentManifestPayload& payload, const BeneathRoot& root);
