#pragma once

#include <cryptopp/rsa.h>

#include <cstdint>
#include <optional>
#include <string>

#include "content_manifest.pb.h"
#include "platform/native_path.h"

// The bytes of a manifest file of `payload`: the payload section, the metadata section of
// `metadata` with its checksums and, unless `gid` is given, its gid_manifest filled in (the
// first 8 bytes, little-endian, of the SHA-1 of the payload body), and the signature section:
// with `key`, the RSA PKCS #1 v1.5 SHA-1 signature of both sections whole, else empty. Raises
// std::runtime_error when the payload is larger than a section that the tools decode.
std::string AssembleManifest(const ContentManifestPayload& payload, ContentManifestMetadata& metadata,
                             std::optional<uint64_t> gid, const CryptoPP::InvertibleRSAFunction* key);

// Writes `bytes` to a staged file beside `output`, syncs it and renames it over `output`:
// a failure leaves what was at `output` as it was.
void WriteManifestFile(const NativePath& output, const std::string& bytes);
