/*
 * Indexes a file's chunks by SHA-1. The file's number is taken before its path is appended, so an
 * entry without usable chunks leaves no trace.
 */
#include "update/chunk_places.h"

#include <cryptopp/sha.h>

void ChunkPlaces::AddFile(const TreePath& path, const ContentManifestPayload_FileMapping& entry) {
  const auto file = static_cast<uint32_t>(files.size());
  bool any = false;
  for (const auto& chunk : entry.chunks()) {
    if (chunk.sha().size() != CryptoPP::SHA1::DIGESTSIZE || chunk.cb_original() == 0) continue;
    by_sha[chunk.sha()].push_back({file, chunk.offset()});
    any = true;
  }
  if (any) files.push_back(path);
}
