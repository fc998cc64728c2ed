#pragma once

#include "platform/native_path.h"

// True when `path`, which need not exist yet, is `folder` or lies anywhere under it, both
// made absolute with their links resolved as far as they exist. Raises std::system_error
// when `folder` cannot be resolved.
bool PathWithin(const NativePath& path, const NativePath& folder);
