#pragma once

#include <cstring>

#include "content_manifest.pb.h"

// True when both entries hold the very same chunk messages, in the same order: the pair's
// load gives an entry of NEW the chunks of OLD's entry decoded from the same bytes
// (LoadManifestPair), and an entry that it shares whole has its twin's chunks too. Equal
// messages then, without a look at them.
inline bool SameChunkMessages(const ContentManifestPayload_FileMapping& old_entry,
                              const ContentManifestPayload_FileMapping& new_entry) {
  const int count = old_entry.chunks_size();
  if (count != new_entry.chunks_size()) return false;
  return count == 0 ||
         std::memcmp(old_entry.chunks().data(), new_entry.chunks().data(), sizeof(void*) * static_cast<size_t>(count)) == 0;
}
