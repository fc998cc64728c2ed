/*
 * Turns a manifest entry's flag bits into the mode that an update compares with the file's and
 * sets.
 */
#pragma once

#include <cstdint>

#include "content_manifest.pb.h"
#include "manifest/manifest_format.h"
#include "platform/folder_writer.h"

inline FileMode ModeOf(const ContentManifestPayload_FileMapping& entry) {
  FileMode mode;
  mode.executable = entry.flags() & ExecutableFlag;
  mode.read_only = entry.flags() & ReadOnlyFlag;
  mode.hidden = entry.flags() & HiddenFlag;
  return mode;
}
