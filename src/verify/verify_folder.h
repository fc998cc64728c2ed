#pragma once

#include "manifest/depot_manifest.h"
#include "platform/native_path.h"
#include "verify/verify_result.h"

struct VerifyOptions {
  bool extra = false;     // list what no mapping names
  bool progress = false;  // draw the progress line on standard error
};

// Checks `folder` against every mapping of `manifest`, in stored order: names, folders,
// links, file sizes, then the files' contents chunk by chunk on every CPU. Raises
// std::runtime_error when the names are stored encrypted, std::system_error when `folder`
// is not a folder that can be reached.
VerifyResult VerifyFolder(const DepotManifest& manifest, const NativePath& folder, const VerifyOptions& options);
