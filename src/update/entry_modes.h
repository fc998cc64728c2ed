#pragma once

#include <cstdint>

#include "content_manifest.pb.h"
#include "platform/folder_writer.h"

// The flag bits of a mapping that say how its file is left (the report's letters R, H, X).
inline constexpr uint32_t ReadOnlyFlag = 0x08;
inline constexpr uint32_t HiddenFlag = 0x10;
inline constexpr uint32_t ExecutableFlag = 0x20;

inline FileMode ModeOf(const ContentManifestPayload_FileMapping& entry) {
  FileMode mode;
  mode.executable = entry.flags() & ExecutableFlag;
  mode.read_only = entry.flags() & ReadOnlyFlag;
  mode.hidden = entry.flags() & HiddenFlag;
  return mode;
}
