#pragma once

#include <google/protobuf/arena.h>

#include <cstdint>
#include <vector>

#include "content_manifest.pb.h"
#include "manifest/memory_stream.h"
#include "memory/large_block.h"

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

  // Parse for a manifest whose payload body is nothing but mapping records, which start at
  // `starts` (MappingRecordStarts), when another manifest has already decoded some of them
  // from the same bytes: only the records marked in `decode` are decoded here, each into an
  // entry of its own; the others count as decoded, and the caller vouches for them (it
  // parses this manifest again with Parse when it cannot). Every other step is Parse's: the
  // CRC-32 and the SHA-1 take every byte, and the same failures raise the same errors, in
  // the same order. Runs on `threads` threads. Returns each record's entry, null for those
  // not decoded; `payload` is left empty, for the caller to fill in stored order.
  std::vector<ContentManifestPayload_FileMapping*> ParseRecords(MemoryStream& stream,
                                                                const std::vector<uint32_t>& starts,
                                                                const std::vector<bool>& decode,
                                                                unsigned threads);

  google::protobuf::Arena arena;
  ContentManifestPayload& payload;
  ContentManifestMetadata& metadata;
  ContentManifestSignature& signature;
};
