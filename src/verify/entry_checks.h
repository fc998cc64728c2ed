#pragma once

#include <cstddef>
#include <optional>

#include "content_manifest.pb.h"
#include "manifest/manifest_format.h"
#include "platform/native_path.h"
#include "verify/verify_result.h"

// What looking at one mapping's path found, before any contents are read: a problem, or a
// regular file of the right size whose contents are to be checked, or neither (intact).
struct EntryCheck {
  std::optional<EntryProblem> problem;
  bool check_contents = false;
  NativePath path;  // FOLDER/name, for the contents check
};

// Looks at what stands at `folder`/name for mapping `index`: a folder for a folder entry, a
// symbolic link with the stored target for a link entry, a regular file of the stored size
// for the rest. An unsafe name is never looked at.
EntryCheck CheckEntryPath(const ContentManifestPayload_FileMapping& entry, size_t index, const NativePath& folder);
