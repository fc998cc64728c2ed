#pragma once

#include <google/protobuf/arena.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "content_manifest.pb.h"
#include "manifest/integrity.h"
#include "manifest/memory_stream.h"
#include "manifest/payload_records.h"
#include "manifest/payload_release.h"
#include "manifest/split_payload.h"
#include "memory/large_block.h"

// What RecordsDecode gives: per record, the entry it decoded or null; and the payload CRC-32.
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
  // `extra_keys`, when given, are public keys that the signature may verify under besides
  // the one built into the tool.
  void Parse(MemoryStream& stream, const LargeBlock* file = nullptr, PublicKeys extra_keys = {});

  // The rest of Parse after the payload's decode (PayloadRangesDecode, RecordsDecode), on the
  // same stream: the other sections, the end marker, the payload CRC-32 against
  // `payload_crc32` and the signature against `signed_bytes`, the SHA-1 of the signed bytes
  // that HashSignedBytes took of the same file. Raises Parse's errors in Parse's order.
  void FinishAfterPayload(MemoryStream& stream, uint32_t payload_crc32, SignedBytesHash& signed_bytes,
                          PublicKeys extra_keys = {});

  google::protobuf::Arena arena;
  ContentManifestPayload& payload;
  ContentManifestMetadata& metadata;
  ContentManifestSignature& signature;
};

// The SHA-1 of the signed bytes of the manifest file `file`, as Parse takes it, fed to
// `signed_bytes`: for FinishAfterPayload. Nothing when the file's framing does not reach the
// end of its metadata section: its parse fails before the signature check then. `hashed`,
// when given, is set after each step to the end of the bytes hashed so far.
void HashSignedBytes(const uint8_t* file, size_t size, SignedBytesHash& signed_bytes,
                     std::atomic<const uint8_t*>* hashed = nullptr);

// Parse's payload step as tasks, for a caller that runs them on its own threads beside other
// work and takes the SHA-1 of the signed bytes itself (HashSignedBytes, from before the
// decode): the payload section is taken from `stream` (raising what Parse raises there) and
// its body decoded in ranges into `manifest`'s payload, with the outcome of Parse's decode.
// Each task decodes a range; tasks may run on several threads at once. With `file` (as
// Parse takes it), the body's pages go back behind the decode and `hashed`, how far the
// SHA-1 has got (HashSignedBytes's). Then FinishAfterPayload.
class PayloadRangesDecode {
 public:
  PayloadRangesDecode(DepotManifest& manifest, MemoryStream& stream, const LargeBlock* file, size_t ranges,
                      const std::atomic<const uint8_t*>& hashed);

  size_t tasks() const { return decode_.ranges(); }
  void Run(size_t task);
  // Once every task has run: the payload CRC-32; raises Parse's error when the body does not
  // decode.
  uint32_t Finish();

 private:
  MemoryStream& stream_;
  uint32_t size_ = 0;
  const uint8_t* const body_;
  const std::atomic<const uint8_t*>& hashed_;
  SplitPayloadDecode decode_;
  PayloadRelease release_;
};

// The same for a manifest whose payload body is nothing but mapping records, which start at
// `starts` (MappingRecordStarts), when another manifest has already decoded some of them
// from the same bytes. Each task takes a group of records: the CRC-32 of its bytes, and the
// decode of those of its records marked in `decode`, each into an entry of its own; the
// others count as decoded, and the caller vouches for them (it parses this manifest again
// with Parse when it cannot). `left_out`, when not empty, gives per record a stretch of its
// content that is not decoded, whole fields of it: the entry decodes from the record's other
// bytes, as a mapping's fields that follow one another do, and the caller adds what the
// stretch holds (for chunks fields (ChunkFieldsOf) that another manifest decoded from the
// same bytes, those chunks). The vectors must outlive the decode.
class RecordsDecode {
 public:
  RecordsDecode(DepotManifest& manifest, MemoryStream& stream, const std::vector<uint32_t>& starts,
                const std::vector<bool>& decode, const std::vector<BodyRange>& left_out);

  size_t tasks() const { return crcs_.size(); }
  void Run(size_t task);
  // Once every task has run: per record, the entry it decoded or null, and the payload
  // CRC-32; raises Parse's error when a record does not decode. `manifest`'s payload is left
  // empty, for the caller to fill in stored order.
  DecodedRecords Finish();

 private:
  size_t GroupBegin(size_t group) const;

  DepotManifest& manifest_;
  MemoryStream& stream_;
  uint32_t size_ = 0;
  const uint8_t* const body_;
  const std::vector<uint32_t>& starts_;
  const std::vector<bool>& decode_;
  const std::vector<BodyRange>& left_out_;
  std::vector<ContentManifestPayload_FileMapping*> entries_;
  std::vector<uint32_t> crcs_;
  std::unique_ptr<bool[]> group_decoded_;
};
