#pragma once

#include <cryptopp/rsa.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/native_path.h"

// The keys of manifest signatures, read from the files a user gives. Every error names the
// file (`name`, as it is shown); the readers of bytes raise std::runtime_error alone, and
// the readers of files std::system_error too, when the file cannot be read. Key files are
// at most MaxKeyFileSize bytes, and keys of KeyBitsMin to KeyBitsMax bits.

inline constexpr uint64_t MaxKeyFileSize = 1 << 20;
inline constexpr unsigned KeyBitsMin = 1024;
inline constexpr unsigned KeyBitsMax = 16384;

// An RSA private key from a PEM file as OpenSSL writes it: "-----BEGIN PRIVATE KEY-----"
// (PKCS #8) or "-----BEGIN RSA PRIVATE KEY-----" (PKCS #1), not encrypted.
CryptoPP::InvertibleRSAFunction ReadSigningKey(const NativePath& path);
CryptoPP::InvertibleRSAFunction ParseSigningKey(std::string_view bytes, const std::string& name);

// An RSA public key: PEM ("-----BEGIN PUBLIC KEY-----", an X.509 SubjectPublicKeyInfo, or
// "-----BEGIN RSA PUBLIC KEY-----", PKCS #1) or the DER bytes of either.
CryptoPP::RSAFunction ReadPublicKey(const NativePath& path);
CryptoPP::RSAFunction ParsePublicKey(std::string_view bytes, const std::string& name);

// The RSASSA-PKCS1-v1_5 SHA-1 signature of `size` bytes at `data` (deterministic).
std::string SignRsaSha1(const CryptoPP::InvertibleRSAFunction& key, const uint8_t* data, size_t size);
