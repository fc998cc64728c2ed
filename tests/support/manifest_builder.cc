/*
 * Builds manifests in memory, as four parts in a fixed order: payload, metadata and signature
 * sections, then an end marker. BuildManifest fills in the CRC and then signs, while
 * AssembleManifest joins given bytes unchecked, so that tests can make broken files. The Sample
 * functions fill the messages of two related manifests, the second derived from the first. Keys
 * and files go through ReadFileBytes, which throws when it cannot read.
 */
#include "support/manifest_builder.h"

#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "manifest/integrity.h"
#include "support/build_locations.h"

namespace {

// Shifts instead of copying memory, so the order does not depend on the host: 0x01020304 gives the
// bytes 04 03 02 01.
std::string LittleEndian(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

}  // namespace

// The length counts the body alone, without the 8 bytes of tag and length: a body of 5 bytes makes
// a section of 13. It is stored in 32 bits, so the body must be under 4 GiB.
std::string Section(uint32_t tag, std::string_view body) {
  std::string bytes = LittleEndian(tag) + LittleEndian(static_cast<uint32_t>(body.size()));
  bytes.append(body);
  return bytes;
}

std::string AssembleManifest(std::string_view payload, std::string_view metadata,
                             std::string_view signature, uint32_t end_marker) {
  return Section(PayloadMagic, payload) + Section(MetadataMagic, metadata) +
         Section(SignatureMagic, signature) + LittleEndian(end_marker);
}

std::string BuildManifest(const ManifestParts& parts) {
  ContentManifestMetadata metadata = parts.metadata;
  const std::string payload_section = Section(PayloadMagic, parts.payload);
  if (parts.set_crc) {
    // The CRC runs from PayloadLengthOffset to the end of the section; the bytes before that
    // offset are not covered.
    const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(payload_section.data()) + PayloadLengthOffset,
                               payload_section.size() - PayloadLengthOffset);
    // The field not chosen keeps what the caller put there. The sample metadata, for one, has
    // clear names and a preset crc_encrypted, which goes into the file as it is.
    if (metadata.filenames_encrypted())
      metadata.set_crc_encrypted(crc);
    else
      metadata.set_crc_clear(crc);
  }
  // Serialized after the CRC is set, because the signature covers the metadata as well as the
  // payload, both with their section headers. A later change to either would invalidate it.
  const std::string signed_part = payload_section + Section(MetadataMagic, metadata.SerializeAsString());
  ContentManifestSignature signature;
  // Without signing the message stays unset, but its section is still written, so the layout is
  // the same.
  if (parts.signing == Signing::SampleKey)
    signature.set_signature(SignRsaSha1(SamplePrivateKey(), signed_part));
  return signed_part + Section(SignatureMagic, signature.SerializeAsString()) +
         LittleEndian(ManifestEndMagic);
}

std::string BuildSignedManifest(const ContentManifestPayload& payload,
                                ContentManifestMetadata metadata) {
  return BuildManifest({payload.SerializeAsString(), std::move(metadata), true, Signing::SampleKey});
}

// The key is a PKCS #8 private key in DER form; BERDecode throws on anything else.
std::string SignRsaSha1(std::string_view private_key_der, std::string_view data) {
  CryptoPP::StringStore store(reinterpret_cast<const CryptoPP::byte*>(private_key_der.data()),
                              private_key_der.size());
  CryptoPP::InvertibleRSAFunction key;
  key.BERDecode(store);
  const CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer signer(key);
  CryptoPP::AutoSeededRandomPool rng;  // unused by PKCS #1 v1.5: its signatures are deterministic
  std::string signature(signer.MaxSignatureLength(), '\0');
  // The buffer starts at the greatest possible length and is cut to the length that SignMessage
  // returns.
  signature.resize(signer.SignMessage(rng, reinterpret_cast<const CryptoPP::byte*>(data.data()),
                                      data.size(),
                                      reinterpret_cast<CryptoPP::byte*>(signature.data())));
  return signature;
}

std::string SamplePrivateKey() {
  return ReadFileBytes(SourceTreePath("keys/sample_private_key.TEST-ONLY.der"));
}

std::string SamplePublicKey() {
  return ReadFileBytes(SourceTreePath("keys/sample_public_key.der"));
}

// Chunk i gets made-up values that depend on i alone: its SHA is 20 bytes of 0x40 + i, and its CRC
// for i = 1 is 0x02040608. So entries share chunk SHAs unless the caller replaces them, and chunk
// sizes do not follow `size`: a 412-byte file with one chunk still lists 1048576 bytes.
ContentManifestPayload_FileMapping* AddEntry(ContentManifestPayload& payload, std::string name,
                                             uint64_t size, uint32_t flags,
                                             std::string sha_content, int chunks) {
  ContentManifestPayload_FileMapping* entry = payload.add_mappings();
  entry->set_filename(std::move(name));
  entry->set_size(size);
  entry->set_flags(flags);
  if (!sha_content.empty()) entry->set_sha_content(std::move(sha_content));
  for (int i = 0; i < chunks; ++i) {
    ContentManifestPayload_FileMapping_ChunkData* chunk = entry->add_chunks();
    chunk->set_sha(std::string(20, static_cast<char>(0x40 + i)));
    chunk->set_crc(0x01020304u * static_cast<uint32_t>(i + 1));
    chunk->set_offset(uint64_t{1048576} * static_cast<uint64_t>(i));
    chunk->set_cb_original(1048576);
    chunk->set_cb_compressed(524288);
  }
  return entry;
}

void SampleManifestMessages(ContentManifestPayload& payload, ContentManifestMetadata& metadata) {
  auto sha = [](uint8_t seed) {
    std::string bytes(20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(seed * 37 + i * 11);
    return bytes;
  };
  // Both messages are cleared first, so nothing that the caller left in them survives. The entries
  // below are in name order without regard to case: data/levels comes before data/README.txt.
  payload.Clear();
  AddEntry(payload, "bin", 0, 0x40);
  AddEntry(payload, "bin/orvex-launcher", 3145728, 0x20, sha(1), 3);
  AddEntry(payload, "bin/orvex-launcher.cfg", 412, 0x01, sha(2), 1);
  AddEntry(payload, "data", 0, 0x40);
  AddEntry(payload, "data/levels", 0, 0x50);
  AddEntry(payload, "data/levels/intro.pak", 12884901888, 0, sha(3), 6);
  AddEntry(payload, "data/README.txt", 0, 0x08);
  AddEntry(payload, "install/setup.cfg", 2048, 0x100, sha(4), 1);
  AddEntry(payload, "settings/defaults.ini", 733, 0x0A, sha(5), 1);
  AddEntry(payload, "tools/legacy.bin", 65536, 0x820, sha(6), 1);
  metadata.Clear();
  metadata.set_depot_id(731);
  metadata.set_gid_manifest(7713518430288442801ull);
  metadata.set_creation_time(1766361600);
  metadata.set_filenames_encrypted(false);
  metadata.set_cb_disk_original(12888113165ull);
  metadata.set_cb_disk_compressed(6444056582ull);
  metadata.set_unique_chunks(12295);
  metadata.set_crc_encrypted(0x5e1f00d5);
}

void SampleV2ManifestMessages(ContentManifestPayload& payload, ContentManifestMetadata& metadata) {
  // Another multiplier and step than in the first manifest's digests, so that the same seed gives
  // different bytes: seed 1 starts 54, 61, 68.
  auto sha = [](uint8_t seed) {
    std::string bytes(20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(seed * 53 + i * 7 + 1);
    return bytes;
  };
  ContentManifestPayload v1;
  // Fills the caller's metadata too; the fields not set again at the end, such as the depot id,
  // stay equal in both manifests.
  SampleManifestMessages(v1, metadata);
  payload.Clear();
  for (const auto& entry : v1.mappings()) {
    // Refers into `v1`, not `payload`, so it stays valid while entries are added below.
    const std::string& name = entry.filename();
    if (name == "tools/legacy.bin") continue;  // removed
    ContentManifestPayload_FileMapping* copy = payload.add_mappings();
    *copy = entry;
    if (name == "bin/orvex-launcher") {
      // New content: a longer file whose first chunk is the old one.
      copy->set_size(3670016);
      copy->set_sha_content(sha(1));
      copy->mutable_chunks(1)->set_sha(sha(2));
      copy->mutable_chunks(2)->set_sha(sha(3));
      // Copied from chunk 2 for the fields not set below, so its CRC equals that chunk's. Three
      // chunks of 1048576 bytes end at 3145728, this one's offset, and its 524288 bytes bring the
      // file to 3670016, the size set above.
      ContentManifestPayload_FileMapping_ChunkData* last = copy->add_chunks();
      *last = copy->chunks(2);
      last->set_sha(sha(4));
      last->set_offset(3145728);
      last->set_cb_original(524288);
      last->set_cb_compressed(262144);
    } else if (name == "bin/orvex-launcher.cfg") {
      // Added right after the entry it follows by name, as forest.pak is below, which keeps the
      // list sorted. The new SHA replaces AddEntry's default, which the first chunk of other
      // entries also has.
      AddEntry(payload, "bin/orvex-tool", 1048576, 0x20, sha(5), 1)->mutable_chunks(0)->set_sha(sha(6));
    } else if (name == "data/levels") {
      ContentManifestPayload_FileMapping* added = AddEntry(payload, "data/levels/forest.pak", 2097152, 0, sha(7), 2);
      added->mutable_chunks(0)->set_sha(sha(8));
      added->mutable_chunks(1)->set_sha(sha(9));
    } else if (name == "settings/defaults.ini") {
      copy->set_flags(0x02);  // no longer read-only
    }
  }
  // Summed after the loop, so that it counts the added and changed files and not the removed one:
  // 12891720825 bytes.
  uint64_t size = 0;
  for (const auto& entry : payload.mappings()) size += entry.size();
  metadata.set_gid_manifest(7713518430288442802ull);
  metadata.set_creation_time(1768435200);
  metadata.set_cb_disk_original(size);
  metadata.set_cb_disk_compressed(size / 2);
  metadata.set_unique_chunks(12301);
  metadata.set_crc_encrypted(0x6a2b11e6);
}

namespace {

// The path for a message; a Windows name that is not valid UTF-16 has no UTF-8 form.
std::string Describe(const std::filesystem::path& path) {
  try {
    return path.string();
  } catch (const std::exception&) {
    return "a file whose name has no UTF-8 form";
  }
}

}  // namespace

std::string ReadFileBytes(const std::filesystem::path& path) {
  // One read of the whole file: tests read 64 MiB manifests, under the sanitizers too.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + Describe(path));
  // Opened at the end, the stream's position is the file's size. The seek back must come before
  // the read, which fails if fewer bytes arrive. An empty file gives an empty string.
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
    throw std::runtime_error("cannot read " + Describe(path));
  return bytes;
}

void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check is enough: a failed open or write leaves the stream in a failed state, which flush
  // reports. The folder must exist already.
  if (!out.flush()) throw std::runtime_error("cannot write " + Describe(path));
}

std::string Pem(const std::string& der, const std::string& label) {
  static constexpr char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  for (size_t i = 0; i < der.size(); i += 3) {
    uint32_t bits = static_cast<uint8_t>(der[i]) << 16;
    if (i + 1 < der.size()) bits |= static_cast<uint8_t>(der[i + 1]) << 8;
    if (i + 2 < der.size()) bits |= static_cast<uint8_t>(der[i + 2]);
    // How many of the group's three bytes exist; n bytes need n + 1 digits, and '=' fills the
    // rest. The single byte 0x4D gives the digits 19 and 16, so "TQ==".
    const size_t present = std::min<size_t>(3, der.size() - i);
    for (size_t k = 0; k < 4; ++k) base64 += k <= present ? Digits[bits >> (18 - 6 * k) & 63] : '=';
    // 48 bytes make a line of 64 characters. The second condition ends a shorter last line, and
    // when both hold there is still one line feed.
    if ((i + 3) % 48 == 0 || i + 3 >= der.size()) base64 += '\n';
  }
  return "-----BEGIN " + label + "-----\n" + base64 + "-----END " + label + "-----\n";
}
