#include "manifest/integrity.h"

#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
#include <zlib.h>

#include <stdexcept>
#include <vector>

#include "manifest/manifest_public_key.h"
#include "messages/messages.h"

uint32_t Crc32(const uint8_t* data, size_t size) {
  // The inner call, with a null buffer, gives zlib's starting value, so empty data yields 0.
  // crc32_z takes the full size_t length.
  return static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data, size));
}

uint32_t Crc32Combine(uint32_t first, uint32_t second, size_t second_size) {
  return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(second_size)));
}

void CheckPayloadCrc32(uint32_t actual, const ContentManifestMetadata& metadata) {
  const uint32_t expected =
      metadata.filenames_encrypted() ? metadata.crc_encrypted() : metadata.crc_clear();
  if (actual != expected) throw std::runtime_error(PayloadCrcMismatchMessage);
}

bool VerifyRsaSha1Signature(std::span<const uint8_t> public_key,
                            CryptoPP::PK_MessageAccumulator& signed_bytes, const uint8_t* signature,
                            size_t signature_size) {
  CryptoPP::StringStore key_store(public_key.data(), public_key.size());
  CryptoPP::RSAFunction key;
  key.BERDecode(key_store);
  const CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Verifier verifier(key);
  // The signature goes into the accumulator before the check, which finishes the hash, compares
  // the two and restarts the accumulator: a second check needs the bytes fed again.
  verifier.InputSignature(signed_bytes, signature, signature_size);
  return verifier.VerifyAndRestart(signed_bytes);
}

bool VerifyRsaSha1Signature(std::span<const uint8_t> public_key, const uint8_t* data,
                            size_t signed_size, const uint8_t* signature, size_t signature_size) {
  CryptoPP::PK_MessageAccumulatorImpl<CryptoPP::SHA1> signed_bytes;
  signed_bytes.Update(data, signed_size);
  return VerifyRsaSha1Signature(public_key, signed_bytes, signature, signature_size);
}

namespace {

bool VerifiesUnder(const CryptoPP::RSAFunction& key, CryptoPP::PK_MessageAccumulator& signed_bytes,
                   const uint8_t* signature, size_t signature_size) {
  const CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Verifier verifier(key);
  verifier.InputSignature(signed_bytes, signature, signature_size);
  return verifier.VerifyAndRestart(signed_bytes);
}

}  // namespace

bool VerifyManifestSignature(SignedBytesHash& signed_bytes, const uint8_t* signature, size_t signature_size,
                             PublicKeys extra_keys) {
  // Each try takes the hash of the signed bytes: the later ones get copies of it.
  std::vector<SignedBytesHash> copies(extra_keys.size(), signed_bytes);
  if (VerifyRsaSha1Signature(ManifestPublicKey, signed_bytes, signature, signature_size)) return true;
  for (size_t i = 0; i < extra_keys.size(); ++i)
    if (VerifiesUnder(extra_keys[i], copies[i], signature, signature_size)) return true;
  return false;
}
