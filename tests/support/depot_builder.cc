/*
 * Turns file contents held in memory into manifest entries, and a finished payload into manifest
 * bytes. The Add functions append to the caller's payload and return a pointer to the new entry,
 * which the payload owns, so a test can alter it before UnsignedManifestOf serializes the whole.
 */
#include "support/depot_builder.h"

#include <cryptopp/sha.h>

#include <algorithm>

#include "support/manifest_builder.h"

std::string Sha1Bytes(std::string_view bytes) {
  std::string digest(CryptoPP::SHA1::DIGESTSIZE, '\0');
  CryptoPP::SHA1().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                   reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
  return digest;
}

// `chunk_size` must not be 0, or the loop's offset never advances. With 2500 bytes and a chunk
// size of 1024, the chunks start at 0, 1024 and 2048 and hold 1024, 1024 and 452 bytes; the last
// one's cb_compressed is 226.
ContentManifestPayload_FileMapping* AddFileOf(ContentManifestPayload& payload, const std::string& name,
                                              std::string_view contents, uint32_t chunk_size, uint32_t flags) {
  ContentManifestPayload_FileMapping* entry = payload.add_mappings();
  entry->set_filename(name);
  entry->set_size(contents.size());
  entry->set_flags(flags);
  // For empty contents the field stays unset, rather than holding the SHA-1 of no bytes.
  if (!contents.empty()) entry->set_sha_content(Sha1Bytes(contents));
  for (size_t offset = 0; offset < contents.size(); offset += chunk_size) {
    const std::string_view bytes = contents.substr(offset, chunk_size);
    ContentManifestPayload_FileMapping_ChunkData* chunk = entry->add_chunks();
    chunk->set_sha(Sha1Bytes(bytes));
    chunk->set_crc(0);
    chunk->set_offset(offset);
    chunk->set_cb_original(static_cast<uint32_t>(bytes.size()));
    chunk->set_cb_compressed(static_cast<uint32_t>(bytes.size() / 2));
  }
  return entry;
}

ContentManifestPayload_FileMapping* AddFolder(ContentManifestPayload& payload, const std::string& name) {
  ContentManifestPayload_FileMapping* entry = payload.add_mappings();
  entry->set_filename(name);
  entry->set_flags(0x40);
  return entry;
}

ContentManifestPayload_FileMapping* AddLink(ContentManifestPayload& payload, const std::string& name,
                                            const std::string& target) {
  ContentManifestPayload_FileMapping* entry = payload.add_mappings();
  entry->set_filename(name);
  entry->set_linktarget(target);
  return entry;
}

std::string PatternBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    // A linear congruential step modulo 2^32. The top byte is taken because the low bits of such a
    // generator repeat after short periods. Seed 0 starts at state 1, and its first byte is 0x3C.
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string UnsignedManifestOf(const ContentManifestPayload& payload, bool names_encrypted, uint32_t depot_id) {
  ContentManifestMetadata metadata;
  metadata.set_depot_id(depot_id);
  // This flag encrypts nothing: it is stored in the metadata, and BuildManifest picks the CRC
  // field by it.
  metadata.set_filenames_encrypted(names_encrypted);
  return BuildManifest({payload.SerializeAsString(), metadata, true, Signing::None});
}
