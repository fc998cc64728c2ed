#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <cryptopp/pubkey.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "content_manifest.pb.h"

// The CRC-32 of zlib and PNG (reflected 0xEDB88320, preset and final XOR 0xFFFFFFFF).
uint32_t Crc32(const uint8_t* data, size_t size);

// The CRC-32 of two byte strings one after the other, from the CRC-32 of each and the
// length of the second.
uint32_t Crc32Combine(uint32_t first, uint32_t second, size_t second_size);

// The accumulator of the bytes that the signature covers, which the signature check takes.
using SignedBytesHash = CryptoPP::PK_MessageAccumulatorImpl<CryptoPP::SHA1>;

// Compares `actual`, the CRC-32 of the payload length field and body, with the checksum that
// the metadata gives for them: crc_encrypted when the names are encrypted, else crc_clear.
// Raises std::runtime_error("Manifest payload CRC32 mismatch").
void CheckPayloadCrc32(uint32_t actual, const ContentManifestMetadata& metadata);

// True when `signature` is a valid RSASSA-PKCS1-v1_5 SHA-1 signature, under `public_key`, a
// DER X.509 SubjectPublicKeyInfo, of the bytes that went into `signed_bytes` (which starts
// over empty afterwards). A key that does not decode or is unusable raises the signature
// library's own error.
bool VerifyRsaSha1Signature(std::span<const uint8_t> public_key,
                            CryptoPP::PK_MessageAccumulator& signed_bytes, const uint8_t* signature,
                            size_t signature_size);

// The same for the `signed_size` bytes at `data`.
bool VerifyRsaSha1Signature(std::span<const uint8_t> public_key, const uint8_t* data,
                            size_t signed_size, const uint8_t* signature, size_t signature_size);

// RSA public keys that a manifest's signature may verify under besides the built-in one.
using PublicKeys = std::span<const CryptoPP::RSAFunction>;

// True when `signature` verifies under ManifestPublicKey, the key built into the tool, or
// under any of `extra_keys` (as VerifyRsaSha1Signature does). `signed_bytes` starts over
// empty afterwards.
bool VerifyManifestSignature(SignedBytesHash& signed_bytes, const uint8_t* signature, size_t signature_size,
                             PublicKeys extra_keys = {});
