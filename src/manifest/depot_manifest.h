#pragma once

#include <google/protobuf/arena.h>

#include "content_manifest.pb.h"
#include "manifest/integrity.h"
#include "manifest/large_block.h"
#include "manifest/memory_stream.h"
#include "platform/native_path.h"

// A parsed manifest. The three messages live on one arena, which decodes a large payload
// quickly and frees it in one step; they own copies of everything decoded and never point
// into the file bytes.
struct DepotManifest {
  DepotManifest();
  DepotManifest(const DepotManifest&) = delete;
  DepotManifest& operator=(const DepotManifest&) = delete;

  // Reads the three sections and the end marker from `stream` (cursor at the first byte of
  // the file), then checks the payload CRC-32 and, when signature bytes are present, the RSA
  // signature. Raises on the first failure; on return the cursor is at the end.
  //
  // When `file` is given, it holds the bytes that `stream` reads, and the payload body is
  // discarded from it (LargeBlock::Discard) as the decode passes it, so that the file and the
  // decoded payload are not in memory whole at the same time. The checksums are taken on the
  // way; nothing reads the payload body afterwards.
  void Parse(MemoryStream& stream, const LargeBlock* file = nullptr);

  // Writes the text report to `path`, created or truncated. Raises std::system_error when
  // the report cannot be opened, written or closed; what was written before stays.
  void WriteReport(const NativePathChar* path) const;

  google::protobuf::Arena arena;
  ContentManifestPayload& payload;
  ContentManifestMetadata& metadata;
  ContentManifestSignature& signature;
};

// Reads one section: its tag (raises std::runtime_error("Invalid signature in manifest
// data") when it is not `tag`), its length and its body, decoded into `message` (raises
// std::runtime_error("Failed to deserialize protobuf message from manifest data")).
void ReadSection(MemoryStream& stream, uint32_t tag, google::protobuf::MessageLite& message);

// Reads the payload section as ReadSection does. Its length field and body go to `checksums`
// as the decoder takes them, in blocks, its tag to the signed bytes alone; when `file` holds
// the bytes, the blocks that the decoder has left behind are discarded from it.
void ReadPayloadSection(MemoryStream& stream, ContentManifestPayload& payload,
                        ManifestChecksums& checksums, const LargeBlock* file);
