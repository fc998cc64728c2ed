#pragma once

#include <google/protobuf/arena.h>

#include "content_manifest.pb.h"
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
  // A large payload body decodes in ranges on several threads while another takes the
  // SHA-1 of the signed bytes; the outcome, errors included, is that of one parse. When
  // `file` is given, it holds the bytes that `stream` reads, and the payload body is
  // discarded from it (LargeBlock::Discard) behind the decode and the checksums, so that the
  // file and the decoded payload are not in memory whole at the same time.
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
