#pragma once

#include "manifest/depot_manifest.h"
#include "platform/native_path.h"

// Writes the text report of `manifest` to `path`, created or truncated: the summary, the
// file table and the flag legend, with CR LF line ends. Raises std::system_error when the
// report cannot be opened, written or closed; what was written before stays.
void WriteReport(const DepotManifest& manifest, const NativePathChar* path);
