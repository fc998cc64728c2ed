#pragma once

#include "manifest/depot_manifest.h"
#include "platform/native_path.h"
#include "tree/tree_result.h"

struct VerifyOptions {
  bool extra = false;     // list what no mapping names
  bool progress = false;  // draw the progress line on standard error
  // Follow every link in the folder wherever it leads, instead of only those that stay
  // within it.
  bool follow_links = false;
  // Report a file whose bytes are intact but whose permission bits disagree with its X or R
  // flag (Mode); only where files have permission bits.
  bool modes = false;
};

// Checks `folder` against every mapping of `manifest`, in stored order: names, folders,
// links, file sizes, then the files' contents chunk by chunk on every CPU. Every path is
// resolved beneath `folder`: a link on the way that leads out of it is not followed (the
// entry is Outside) unless `options.follow_links`. Memory beyond the manifest: a few bytes
// for each entry with a problem, and a bounded batch of open work. Raises
// std::runtime_error when the names are stored encrypted, std::system_error when `folder`
// is not a folder that can be reached.
VerifyResult VerifyFolder(const DepotManifest& manifest, const NativePath& folder, const VerifyOptions& options);
