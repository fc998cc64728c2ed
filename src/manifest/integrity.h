#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "content_manifest.pb.h"

// The CRC-32 of zlib and PNG (reflected 0xEDB88320, preset and final XOR 0xFFFFFFFF).
uint32_t Crc32(const uint8_t* data, size_t size);

// Compares the CRC-32 of the payload length field and body, found from the file's first
// byte, with the checksum that the metadata gives for them: crc_encrypted when the names are
// encrypted, else crc_clear. Raises std::runtime_error("Manifest payload CRC32 mismatch").
// REQUIRES: the payload section's framing has been checked.
void CheckPayloadCrc32(const uint8_t* file_begin, const ContentManifestMetadata& metadata);

// True when `signature` is a valid RSASSA-PKCS1-v1_5 SHA-1 signature of the `signed_size`
// bytes at `data` under `public_key`, a DER X.509 SubjectPublicKeyInfo. A key that does not
// decode or is unusable raises the signature library's own error.
bool VerifyRsaSha1Signature(std::span<const uint8_t> public_key, const uint8_t* data,
                            size_t signed_size, const uint8_t* signature, size_t signature_size);

// VerifyRsaSha1Signature under ManifestPublicKey, the key built into the tool.
bool VerifyManifestSignature(const uint8_t* data, size_t signed_size, const uint8_t* signature,
                             size_t signature_size);
