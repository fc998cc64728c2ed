#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "content_manifest.pb.h"
#include "manifest/manifest_format.h"
#include "platform/beneath.h"
#include "platform/native_path.h"
#include "tree/entry_name.h"
#include "tree/tree_result.h"

// What looking at one mapping's path found, before any contents are read: a problem, or a
// regular file of the right size whose contents are to be checked, or neither (intact).
struct EntryCheck {
  std::optional<EntryProblem> problem;
  bool check_contents = false;
  PathStatus status;  // what the look found at the path (none for an unsafe name)
};

// Looks at what stands at name beneath the lookup's folder for mapping `index`, links on the
// way by its rule: a
// folder for a folder entry, a symbolic link with the stored target for a link entry, a
// regular file of the stored size for the rest. An unsafe name is never looked at, nor a path
// that the rule finds leading outside (Outside).
EntryCheck CheckEntryPath(const ContentManifestPayload_FileMapping& entry, size_t index, BeneathLookup& lookup);

// What the flags of a file entry say that the permission bits `mode_bits` contradict: the
// owner-execute bit against X ("executable", "not executable"), any write bit against R
// ("read-only"), joined by " and "; empty when they agree.
std::string ModeDisagreement(const ContentManifestPayload_FileMapping& entry, uint32_t mode_bits);

// The name's components in the native form, joined by NativeSeparator.
NativePath NativeRelativePath(const EntryPath& name);
