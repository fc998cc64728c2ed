#pragma once

#include <optional>
#include <string>

#include "platform/native_path.h"

// True when `path` is `folder` or lies anywhere under it, both made absolute with their links
// resolved as far as they exist (neither need exist yet). Raises std::system_error when the
// system cannot say where one leads.
bool PathWithin(const NativePath& path, const NativePath& folder);

// Where `path` lies under `folder`, as PathWithin decides it: its components below the
// folder joined with '/', as bytes (UTF-8 on Windows); empty for the folder itself; nothing
// when it lies elsewhere. Raises as PathWithin does.
std::optional<std::string> PathBelow(const NativePath& path, const NativePath& folder);
