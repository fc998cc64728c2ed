#pragma once

// Test-side depots: manifest entries made from file contents, with the SHA-1 of each chunk
// and of the whole file, and the folder that holds those files.

#include <cstdint>
#include <string>
#include <string_view>

#include "content_manifest.pb.h"

// The SHA-1 of `bytes`, 20 raw bytes.
std::string Sha1Bytes(std::string_view bytes);

// A file entry for `contents`, cut into chunks of `chunk_size` bytes (the last one shorter),
// each with its SHA-1, offset and sizes (cb_compressed half of cb_original), and the SHA-1
// of the whole file. An empty file has no chunks.
ContentManifestPayload_FileMapping* AddFileOf(ContentManifestPayload& payload, const std::string& name,
                                              std::string_view contents, uint32_t chunk_size = 1024,
                                              uint32_t flags = 0);

// A folder entry (flag 0x40) and a link entry.
ContentManifestPayload_FileMapping* AddFolder(ContentManifestPayload& payload, const std::string& name);
ContentManifestPayload_FileMapping* AddLink(ContentManifestPayload& payload, const std::string& name,
                                            const std::string& target);

// `size` bytes of a repeatable pattern that differs for each `seed`.
std::string PatternBytes(size_t size, uint32_t seed);

// An unsigned manifest of `payload` with a correct CRC, whose names are stored as given.
std::string UnsignedManifestOf(const ContentManifestPayload& payload, bool names_encrypted = false,
                               uint32_t depot_id = 77);
