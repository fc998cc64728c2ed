#pragma once

#include <functional>
#include <memory>

#include "load/read_whole_file.h"
#include "manifest/depot_manifest.h"
#include "platform/native_path.h"
#include "platform/sanitized_build.h"

// The decoded messages of a large manifest hold over a million heap blocks. Freeing them one
// by one would cost more than the rest of a run's end, while the process exit, which comes
// right after, takes back all of its memory at once: so the release build leaves them to it.
// Sanitizer builds free them, so that their checks see every block go.
struct LeftToProcessExit {
  void operator()(DepotManifest* manifest) const noexcept {
    if constexpr (SanitizedBuild) delete manifest;
  }
};

using LoadedManifest = std::unique_ptr<DepotManifest, LeftToProcessExit>;

// Loads the manifest file at `path` whole, readies the heap for its decode, and parses and
// checks it (DepotManifest::Parse). The file bytes are gone when it returns: only the decoded
// messages remain. Raises what ReadWholeFile and Parse raise, on the first failure.
// `file_read`, when given, is called once the file is in memory, before the parse starts;
// `extra_keys` are the public keys its signature may verify under besides the built-in one.
LoadedManifest LoadManifest(const NativePathChar* path, const std::function<void()>& file_read = nullptr,
                            PublicKeys extra_keys = {});

// The second half of LoadManifest, for a file already in memory: readies the heap and parses
// `bytes`, whose payload body it discards behind the decode.
LoadedManifest ParseManifestFile(const ByteBuffer& bytes, PublicKeys extra_keys = {});
