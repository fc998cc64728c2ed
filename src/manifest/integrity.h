#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <cryptopp/pubkey.h>
#include <cryptopp/sha.h>

#include "content_manifest.pb.h"

// The CRC-32 of zlib and PNG (reflected 0xEDB88320, preset and final XOR 0xFFFFFFFF).
uint32_t Crc32(const uint8_t* data, size_t size);

// The checksums of a manifest, taken as its bytes go by once: the CRC-32 of the payload
// length field and body, and the SHA-1 of the payload and metadata sections whole, held as
// the accumulator that the signature check takes.
class ManifestChecksums {
 public:
  // Bytes that both cover: the payload length field and body, in file order.
  void AddPayload(const uint8_t* data, size_t size);
  // Bytes that only the signature covers: the payload tag and the metadata section.
  void AddSignedOnly(const uint8_t* data, size_t size) { signed_bytes_.Update(data, size); }

  uint32_t payload_crc32() const { return payload_crc32_; }
  CryptoPP::PK_MessageAccumulator& signed_bytes() { return signed_bytes_; }

 private:
  uint32_t payload_crc32_ = 0;  // the CRC-32 of no bytes
  CryptoPP::PK_MessageAccumulatorImpl<CryptoPP::SHA1> signed_bytes_;
};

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

// VerifyRsaSha1Signature under ManifestPublicKey, the key built into the tool.
bool VerifyManifestSignature(CryptoPP::PK_MessageAccumulator& signed_bytes,
                             const uint8_t* signature, size_t signature_size);
