#pragma once

#include <cstddef>
#include <cstdint>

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

// Offset of the payload length field, where the checksummed region starts.
constexpr size_t PayloadLengthOffset = 4;

// Section bodies longer than this do not decode, however well-formed.
constexpr size_t MaxSectionBodySize = size_t{64} << 20;
