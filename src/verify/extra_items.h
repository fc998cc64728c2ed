#pragma once

#include <string>
#include <vector>

#include "content_manifest.pb.h"
#include "platform/beneath.h"
#include "platform/native_path.h"

// Every file, folder and link under `folder` that no mapping names, as a path relative to
// it with '/', sorted by bytes. A folder that holds a named entry counts as named and is
// searched; an extra folder is listed once, not what it holds; symbolic links, to folders
// too, are listed, never entered; each folder is reached from `root` through no link.
// Raises std::system_error when a folder to be searched cannot be listed.
std::vector<std::string> FindExtraItems(const ContentManifestPayload& payload, const NativePath& folder,
                                        const BeneathRoot& root);
