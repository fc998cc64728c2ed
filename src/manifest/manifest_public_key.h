#pragma once

#include <cstdint>
#include <span>

// The RSA public key that manifest signatures must verify against, as the DER encoding of an
// X.509 SubjectPublicKeyInfo. It is chosen when the tool is built.
extern const std::span<const uint8_t> ManifestPublicKey;
