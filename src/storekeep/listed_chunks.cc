#include "storekeep/listed_chunks.h"

#include <algorithm>
#include <cstring>

#include "platform/native_text.h"

std::vector<ListedChunk> DistinctChunksOf(const DepotManifest& manifest) {
  std::vector<ListedChunk> chunks;
  size_t count = 0;
  for (const auto& entry : manifest.payload.mappings()) count += static_cast<size_t>(entry.chunks_size());
  chunks.reserve(count);
  for (const auto& entry : manifest.payload.mappings())
    for (const auto& chunk : entry.chunks()) {
      if (chunk.sha().size() != 20) continue;
      ListedChunk listed{};
      std::memcpy(listed.sha.data(), chunk.sha().data(), 20);
      listed.size = chunk.cb_original();
      chunks.push_back(listed);
    }
  std::stable_sort(chunks.begin(), chunks.end());
  chunks.erase(std::unique(chunks.begin(), chunks.end(),
                           [](const ListedChunk& a, const ListedChunk& b) { return a.sha == b.sha; }),
               chunks.end());
  chunks.shrink_to_fit();
  return chunks;
}

std::vector<ListedChunk> LoadDistinctChunks(const std::string& path) {
  LoadedManifest manifest = LoadManifest(NativeFromBytes(path).c_str());
  std::vector<ListedChunk> chunks = DistinctChunksOf(*manifest);
  // Freed now, in every build: only the chunks are needed from here on.
  delete manifest.release();
  return chunks;
}

const ListedChunk* FindChunk(const std::vector<ListedChunk>& chunks, const Sha1Key& sha) {
  const auto at = std::lower_bound(chunks.begin(), chunks.end(), sha,
                                   [](const ListedChunk& chunk, const Sha1Key& key) { return chunk.sha < key; });
  return at != chunks.end() && at->sha == sha ? &*at : nullptr;
}
