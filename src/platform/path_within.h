#pragma once

#include "platform/native_path.h"

// True when `path` is `folder` or lies anywhere under it, both made absolute with their links
// resolved as far as they exist (neither need exist yet). Raises std::system_error when the
// system cannot say where one leads.
bool PathWithin(const NativePath& path, const NativePath& folder);
