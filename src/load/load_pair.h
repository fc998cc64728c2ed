#pragma once

#include <array>
#include <exception>

#include "load/load_manifest.h"
#include "platform/native_path.h"

// Two manifests loaded at once, each by LoadManifest on a thread of its own. Either may be
// refused without keeping the other from loading: each side has its manifest or the error
// that LoadManifest raised for it.
struct LoadedPair {
  std::array<LoadedManifest, 2> manifests;
  std::array<std::exception_ptr, 2> errors;
};

LoadedPair LoadManifestPair(const NativePathChar* first, const NativePathChar* second);
