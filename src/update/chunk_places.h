#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "content_manifest.pb.h"
#include "manifest/sha1.h"
#include "platform/folder_writer.h"

// Where in FOLDER the bytes of a chunk may already be: files that a manifest says hold it
// at some offset. Nothing here is trusted: every byte taken from a place is checked against
// the chunk's SHA-1 first.
struct ChunkPlace {
  uint32_t file = 0;  // in ChunkPlaces::files
  uint64_t offset = 0;
};

struct ChunkPlaces {
  std::vector<TreePath> files;
  std::unordered_map<Sha1, std::vector<ChunkPlace>> by_sha;

  // The places of the chunk whose SHA-1 the manifest field `sha` holds; null for none.
  const std::vector<ChunkPlace>* Find(const std::string& sha) const;

  // Adds the chunks of `entry` with 20-byte SHA-1s as places in the file at `path`.
  void AddFile(const TreePath& path, const ContentManifestPayload_FileMapping& entry);
};
