#pragma once

#include <google/protobuf/arena.h>

#include <cstdint>
#include <vector>

#include "content_manifest.pb.h"
#include "manifest/integrity.h"
#include "manifest/memory_stream.h"
#include "manifest/payload_records.h"
#include "memory/large_block.h"

// What DepotManifest::DecodeRecords gives: per record, the entry it decoded or null; and the
// payload CRC-32.
struct DecodedRecords {
  std::vector<ContentManifestPayload_FileMapping*> entries;
  uint32_t payload_crc32 = 0;
};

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

  // Parse in two steps for a manifest whose payload body is nothing but mapping records,
  // which start at `starts` (MappingRecordStarts), when another manifest has already decoded
  // some of them from the same bytes. DecodeRecords takes the payload section and its
  // CRC-32, and decodes only the records marked in `decode`, each into an entry of its own,
  // on `threads` threads; the others count as decoded, and the caller vouches for them (it
  // parses this manifest again with Parse when it cannot). FinishRecords, on the same stream
  // afterwards, is the rest of Parse, with the SHA-1 of the signed bytes that
  // HashSignedBytes took of the same file (on another thread, while DecodeRecords ran). The
  // steps raise Parse's errors in Parse's order. DecodeRecords returns each record's entry,
  // null for those not decoded; `payload` is left empty, for the caller to fill in stored
  // order. `left_out`, when not empty, gives per record a stretch of its content that is not
  // decoded, whole fields of it: the entry decodes from the record's other bytes, as a
  // mapping's fields that follow one another do, and the caller adds what the stretch holds
  // (for chunks fields (ChunkFieldsOf) that another manifest decoded from the same bytes,
  // those chunks).
  DecodedRecords DecodeRecords(MemoryStream& stream, const std::vector<uint32_t>& starts,
                               const std::vector<bool>& decode, unsigned threads,
                               const std::vector<BodyRange>& left_out = {});
  void FinishRecords(MemoryStream& stream, uint32_t payload_crc32, SignedBytesHash& signed_bytes);

  google::protobuf::Arena arena;
  ContentManifestPayload& payload;
  ContentManifestMetadata& metadata;
  ContentManifestSignature& signature;
};

// The SHA-1 of the signed bytes of the manifest file `file`, as Parse takes it, fed to
// `signed_bytes`: for FinishRecords. Nothing when the file's framing does not reach the end
// of its metadata section: its parse fails before the signature check then.
void HashSignedBytes(const uint8_t* file, size_t size, SignedBytesHash& signed_bytes);
