#include "manifest/integrity.h"

#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
#include <zlib.h>

#include <stdexcept>

#include "manifest/manifest_format.h"
#include "manifest/manifest_public_key.h"
#include "manifest/memory_stream.h"

uint32_t Crc32(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data, size));
}

void CheckPayloadCrc32(const uint8_t* file_begin, const ContentManifestMetadata& metadata) {
  const uint32_t payload_size = DecodeUInt32(file_begin + PayloadLengthOffset);
  const uint32_t expected =
      metadata.filenames_encrypted() ? metadata.crc_encrypted() : metadata.crc_clear();
  const uint32_t actual = Crc32(file_begin + PayloadLengthOffset, size_t{4} + payload_size);
  if (actual != expected) throw std::runtime_error("Manifest payload CRC32 mismatch");
}

bool VerifyRsaSha1Signature(std::span<const uint8_t> public_key, const uint8_t* data,
                            size_t signed_size, const uint8_t* signature, size_t signature_size) {
  CryptoPP::StringStore key_store(public_key.data(), public_key.size());
  CryptoPP::RSAFunction key;
  key.BERDecode(key_store);
  const CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Verifier verifier(key);
  return verifier.VerifyMessage(data, signed_size, signature, signature_size);
}

bool VerifyManifestSignature(const uint8_t* data, size_t signed_size, const uint8_t* signature,
                             size_t signature_size) {
  return VerifyRsaSha1Signature(ManifestPublicKey, data, signed_size, signature, signature_size);
}
