#pragma once

#include <cstddef>
#include <cstdint>

#include "manifest/memory_stream.h"

// A manifest file is three sections, then an end marker, then nothing:
//
//   payload   tag PayloadMagic   | length Lp | Lp bytes: one ContentManifestPayload
//   metadata  tag MetadataMagic  | length Lm | Lm bytes: one ContentManifestMetadata
//   signature tag SignatureMagic | length Ls | Ls bytes: one ContentManifestSignature
//   ManifestEndMagic
//
// Tags, lengths and the marker are 4-byte little-endian integers; the file is exactly
// 28 + Lp + Lm + Ls bytes. The payload CRC-32 covers offsets [4, 8 + Lp): the payload length
// and body. The RSA signature covers offsets [0, 16 + Lp + Lm): the payload and metadata
// sections whole.
constexpr uint32_t PayloadMagic = 0x71F617D0;
constexpr uint32_t MetadataMagic = 0x1F4812BE;
constexpr uint32_t SignatureMagic = 0x1B81B817;
constexpr uint32_t ManifestEndMagic = 0x32C415AB;

// A section's header: its tag, then the length of its body, which follows.
constexpr size_t SectionLengthOffset = 4;
constexpr size_t SectionHeaderSize = 8;

// The payload section starts the file: its length field, where the checksummed region
// starts, and its body.
constexpr size_t PayloadLengthOffset = SectionLengthOffset;
constexpr size_t PayloadBodyOffset = SectionHeaderSize;

// Where the metadata section starts, after a payload body of `payload_size` bytes.
constexpr size_t MetadataSectionOffset(size_t payload_size) { return SectionHeaderSize + payload_size; }

// The number of bytes that the signature covers, from offset 0: both sections whole.
constexpr size_t SignedBytesSize(size_t payload_size, size_t metadata_size) {
  return 2 * SectionHeaderSize + payload_size + metadata_size;
}

// Where the signature section starts.
constexpr size_t SignatureSectionOffset(size_t payload_size, size_t metadata_size) {
  return SignedBytesSize(payload_size, metadata_size);
}

// The flag bit of a mapping that is a folder (the report's letter D).
constexpr uint32_t FolderFlag = 0x40;

// The flag bits of a mapping that say how its file is left (the report's letters R, H, X).
constexpr uint32_t ReadOnlyFlag = 0x08;
constexpr uint32_t HiddenFlag = 0x10;
constexpr uint32_t ExecutableFlag = 0x20;

// The letters of the flag bits 0 to 8, FlagLetters[i] for bit i, in the order of the
// report's legend; bits 9 to 31 share the letter '?'.
constexpr char FlagLetters[] = "UVGRHXDCI";
constexpr int LetteredFlagBits = 9;

// Section bodies longer than this do not decode, however well-formed.
constexpr size_t MaxSectionBodySize = size_t{64} << 20;

// Where the sections of a manifest lie, read off its length fields alone, for tools and
// tests that handle files whose framing is known to be whole. REQUIRES: it is (unchecked).
struct ManifestLayout {
  explicit ManifestLayout(const uint8_t* file)
      : payload_size(DecodeUInt32(file + PayloadLengthOffset)),
        metadata_size(DecodeUInt32(file + MetadataSectionOffset(payload_size) + SectionLengthOffset)),
        signature_size(
            DecodeUInt32(file + SignatureSectionOffset(payload_size, metadata_size) + SectionLengthOffset)) {}

  size_t metadata_offset() const { return MetadataSectionOffset(payload_size); }
  size_t metadata_body_offset() const { return metadata_offset() + SectionHeaderSize; }
  size_t signed_size() const { return SignedBytesSize(payload_size, metadata_size); }
  size_t signature_body_offset() const { return signed_size() + SectionHeaderSize; }

  uint32_t payload_size, metadata_size, signature_size;
};
