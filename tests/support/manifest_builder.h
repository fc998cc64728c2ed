#pragma once

// Test-side writer of manifest files, on the same protobuf and Crypto++ libraries as the
// tool. It makes well-formed manifests with a correct CRC and, on request, a signature made
// with the repository's sample private key; tests damage the bytes afterwards.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "content_manifest.pb.h"
#include "manifest/manifest_format.h"

// tag | length | body.
std::string Section(uint32_t tag, std::string_view body);

// The three sections from raw bodies, then `end_marker`. Nothing is checked or fixed.
std::string AssembleManifest(std::string_view payload, std::string_view metadata,
                             std::string_view signature, uint32_t end_marker = ManifestEndMagic);

enum class Signing { None, SampleKey };

struct ManifestParts {
  std::string payload;               // payload body, normally a serialised ContentManifestPayload
  ContentManifestMetadata metadata;  // serialised as the metadata body
  // Stores the payload's CRC-32 in crc_encrypted or crc_clear, as filenames_encrypted says.
  bool set_crc = true;
  Signing signing = Signing::None;
};

// A whole manifest file made of `parts`.
std::string BuildManifest(const ManifestParts& parts);

// A signed manifest with a correct CRC, from messages.
std::string BuildSignedManifest(const ContentManifestPayload& payload,
                                ContentManifestMetadata metadata);

// RSASSA-PKCS1-v1_5 SHA-1 signature of `data` under a PKCS #8 DER private key.
std::string SignRsaSha1(std::string_view private_key_der, std::string_view data);

// The repository's sample key pair (test material, not a secret).
std::string SamplePrivateKey();
std::string SamplePublicKey();

// The PEM text of DER bytes under `label`, in lines of 64 characters as OpenSSL writes it.
std::string Pem(const std::string& der, const std::string& label);

// One file entry of a payload.
ContentManifestPayload_FileMapping* AddEntry(ContentManifestPayload& payload, std::string name,
                                             uint64_t size, uint32_t flags,
                                             std::string sha_content = {}, int chunks = 0);

// The payload and metadata of the bundled sample manifest.
void SampleManifestMessages(ContentManifestPayload& payload, ContentManifestMetadata& metadata);

// The payload and metadata of samples/sample-v2.manifest, a later version of the same depot:
// entries added, one removed, one with new content and one with other flags.
void SampleV2ManifestMessages(ContentManifestPayload& payload, ContentManifestMetadata& metadata);

// A whole file's bytes, and a file made of `bytes` (created or truncated). Both raise
// std::runtime_error when the file cannot be read or written.
std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);
