#pragma once

#include <cstdint>
#include <cstring>

#include "content_manifest.pb.h"
#include "diff/entry_number.h"

// The mark on an OLD entry's number, in the list of the entries that the pair's load shares
// (LoadedPair::shared, CompareManifests), for a NEW entry that holds only that entry's chunk
// messages, not the whole message. Entry numbers stay below it.
constexpr uint32_t SharedChunksOnly = uint32_t{1} << 31;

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
