#include "manifest/manifest_file.h"

#include <stdexcept>

#include "manifest/key_files.h"
#include "manifest/integrity.h"
#include "manifest/manifest_format.h"
#include "manifest/sha1.h"
#include "platform/native_text.h"
#include "platform/staged_file.h"
#include "text/shown_name.h"

namespace {

void PutUInt32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

void AppendSection(std::string& bytes, uint32_t tag, const std::string& body) {
  const size_t at = bytes.size();
  bytes.resize(at + SectionHeaderSize);
  PutUInt32(bytes, at, tag);
  PutUInt32(bytes, at + SectionLengthOffset, static_cast<uint32_t>(body.size()));
  bytes += body;
}

}  // namespace

std::string AssembleManifest(const ContentManifestPayload& payload, ContentManifestMetadata& metadata,
                             std::optional<uint64_t> gid, const CryptoPP::InvertibleRSAFunction* key) {
  const size_t payload_size = payload.ByteSizeLong();
  if (payload_size > MaxSectionBodySize)
    throw std::runtime_error("the list of entries and chunks takes " + std::to_string(payload_size) +
                             " bytes, more than the " + std::to_string(MaxSectionBodySize) +
                             " that a manifest's section may hold to be read");
  std::string bytes(SectionHeaderSize + payload_size, '\0');
  PutUInt32(bytes, 0, PayloadMagic);
  PutUInt32(bytes, PayloadLengthOffset, static_cast<uint32_t>(payload_size));
  auto* body = reinterpret_cast<uint8_t*>(bytes.data()) + PayloadBodyOffset;
  if (!payload.SerializeToArray(body, static_cast<int>(payload_size)))
    throw std::runtime_error("the list of entries does not serialize");

  if (gid) {
    metadata.set_gid_manifest(*gid);
  } else {
    const Sha1 digest = Sha1Of(body, payload_size);
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | digest.bytes[i];
    metadata.set_gid_manifest(value);
  }
  metadata.set_filenames_encrypted(false);
  metadata.set_crc_clear(Crc32(reinterpret_cast<const uint8_t*>(bytes.data()) + PayloadLengthOffset,
                               bytes.size() - PayloadLengthOffset));
  metadata.set_crc_encrypted(0);
  AppendSection(bytes, MetadataMagic, metadata.SerializeAsString());

  ContentManifestSignature signature;
  if (key != nullptr)
    signature.set_signature(SignRsaSha1(*key, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  AppendSection(bytes, SignatureMagic, signature.SerializeAsString());
  const size_t end = bytes.size();
  bytes.resize(end + 4);
  PutUInt32(bytes, end, ManifestEndMagic);
  return bytes;
}

void WriteManifestFile(const NativePath& output, const std::string& bytes) {
  const NativePath staged_path = output + NativeFromBytes(".tmp-" + std::to_string(CurrentProcessId()));
  const std::string name = ShownName(BytesFromNative(output));
  // A staged file of a killed run that had the same number is a leftover: it goes first.
  RemoveLeftover(staged_path.c_str());
  StagedFile staged(staged_path.c_str(), name);
  staged.WriteAll(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  staged.SyncAndClose();
  staged.RenameOver(output.c_str());
}
