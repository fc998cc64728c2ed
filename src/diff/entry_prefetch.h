#pragma once

#include <cstddef>

#include "content_manifest.pb.h"

// A pass over a block of entries waits on memory more than it computes: an entry is a message
// on the arena, its name a string object beside it, and the name's bytes a block on the heap,
// three loads in a chain, each far from the last entry's. Started a few entries ahead of the
// one being read, one link of each chain a step, the entries to come are on their way while
// this one is read. Call it for each entry of [begin, end) in order, before reading `entry`.
inline void PrefetchEntries(const ContentManifestPayload& payload, size_t entry, size_t end) {
  constexpr size_t Message = 12, NameObject = 8, NameBytes = 4;
  const auto& mappings = payload.mappings();
  if (entry + Message < end) __builtin_prefetch(&mappings.Get(static_cast<int>(entry + Message)));
  if (entry + NameObject < end) __builtin_prefetch(&mappings.Get(static_cast<int>(entry + NameObject)).filename());
  if (entry + NameBytes < end) __builtin_prefetch(mappings.Get(static_cast<int>(entry + NameBytes)).filename().data());
}

// The same for a pass that reads an entry's fields and chunks, not its name: the message only.
inline void PrefetchEntryMessage(const ContentManifestPayload& payload, size_t entry, size_t end) {
  constexpr size_t Ahead = 8;
  if (entry + Ahead < end) __builtin_prefetch(&payload.mappings().Get(static_cast<int>(entry + Ahead)));
}
