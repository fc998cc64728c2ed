#pragma once

#include <string_view>
#include <vector>

#include "content_manifest.pb.h"
#include "platform/folder_writer.h"

// The name at the top of FOLDER that the updater keeps for its staging folder; no entry
// may name it or anything under it.
inline constexpr char StagingFolderName[] = ".manifest-update";

// Checks every mapping's name by manifest-verify's rules of names, keeping nothing of them.
// Raises std::runtime_error naming the first mapping that makes the manifest unfit to be
// written to a folder: an unsafe name, a name at or under the staging folder, a path that
// an earlier mapping names too ('/' and '\' alike, one trailing separator ignored, names
// equal under the file system's case folding), or a path below a file or link that another
// mapping names.
void CheckEntryNames(const ContentManifestPayload& payload);

// The path below FOLDER of a mapping whose name CheckEntryNames accepted, made when asked
// for: a run keeps no path for the entries it leaves alone.
TreePath EntryTreePath(const ContentManifestPayload_FileMapping& entry);

// `components` (safe names, as bytes) as a tree path; nothing when one of them is the
// staging folder's name at the top.
bool ToTreePath(const std::vector<std::string_view>& components, TreePath& path);
