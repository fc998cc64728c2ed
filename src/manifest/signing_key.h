#pragma once

#include <cryptopp/rsa.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/native_path.h"

// An RSA private key from a PEM file as OpenSSL writes it: "-----BEGIN PRIVATE KEY-----"
// (PKCS #8) or "-----BEGIN RSA PRIVATE KEY-----" (PKCS #1), not encrypted. Raises, naming the
// file, std::system_error when it cannot be read and std::runtime_error when it holds no such
// key.
CryptoPP::InvertibleRSAFunction ReadSigningKey(const NativePath& path);

// The RSASSA-PKCS1-v1_5 SHA-1 signature of `size` bytes at `data` (deterministic).
std::string SignRsaSha1(const CryptoPP::InvertibleRSAFunction& key, const uint8_t* data, size_t size);
