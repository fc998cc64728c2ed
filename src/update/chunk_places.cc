/*
 * Maps each chunk's SHA-1 to the files and offsets that may hold its bytes, for lookup by hash.
 */
#include "update/chunk_places.h"

void ChunkPlaces::AddFile(const TreePath& path, const ContentManifestPayload_FileMapping& entry) {
  const auto file = static_cast<uint32_t>(files.size());
  bool any = false;
  for (const auto& chunk : entry.chunks()) {
    const std::optional<Sha1> sha = Sha1FromField(chunk.sha());
    if (!sha || chunk.cb_original() == 0) continue;
    by_sha[*sha].push_back({file, chunk.offset()});
    any = true;
  }
  // A file without a usable chunk has added no place, so its index is free for the next one.
  if (any) files.push_back(path);
}

const std::vector<ChunkPlace>* ChunkPlaces::Find(const std::string& sha) const {
  const std::optional<Sha1> key = Sha1FromField(sha);
  if (!key) return nullptr;
  const auto found = by_sha.find(*key);
  return found == by_sha.end() ? nullptr : &found->second;
}
