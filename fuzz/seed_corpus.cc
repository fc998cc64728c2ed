/*
 * Builds the fuzzer's starting manifests in memory and pairs them with whether the parser should
 * accept them. Messages become whole files through Unsigned or Signed; damaged seeds come from
 * editing a finished file or from assembling sections out of raw bodies. `smallest` is the base
 * for many of the failing checks and `sample_signed` for the signature variants, so changing
 * either can move the bytes that the fixed offsets further down point at. The accept flags are
 * written by hand, and nothing here runs the parser to confirm them.
 */
#include "seed_corpus.h"

#include <cstdint>
#include <string_view>

#include "manifest/manifest_format.h"
#include "support/manifest_builder.h"

namespace {

using namespace std::string_view_literals;

std::string Bytes(std::initializer_list<uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Works on its own copy and keeps the length, so offsets taken from the original stay right. An
// offset past the end throws std::out_of_range instead of giving an unchanged seed.
std::string Edited(std::string file, size_t offset, uint8_t value) {
  file.at(offset) = static_cast<char>(value);
  return file;
}

// The layout gets a pointer without a size, so the file has to be complete, with its length fields
// intact: take offsets from an undamaged file and edit afterwards.
ManifestLayout LayoutOf(const std::string& file) {
  return ManifestLayout(reinterpret_cast<const uint8_t*>(file.data()));
}

// Offset of the metadata section's tag.
size_t MetadataAt(const std::string& file) { return LayoutOf(file).metadata_offset(); }

std::string Unsigned(const ContentManifestPayload& payload, const ContentManifestMetadata& metadata) {
  return BuildManifest({payload.SerializeAsString(), metadata, true, Signing::None});
}

std::string Signed(const ContentManifestPayload& payload, const ContentManifestMetadata& metadata) {
  return BuildManifest({payload.SerializeAsString(), metadata, true, Signing::SampleKey});
}

// Entries that use every field and the odd values the report has to show.
ContentManifestPayload RichPayload() {
  // The hashes of 3 and 41 bytes stand beside others of 20 on purpose. The sv literal keeps the
  // bytes after \x00, which a plain literal would drop.
  ContentManifestPayload payload;
  AddEntry(payload, "dir", 0, 0x40);
  AddEntry(payload, "dir/with size", 77, 0x40, std::string(20, '\x11'), 1);
  AddEntry(payload, "all flags", UINT64_MAX, 0xFFFFFFFF, std::string(20, '\xFF'), 2);
  AddEntry(payload, "line\nfeed and \r return", 5, 0x1FF, std::string(3, '\x01'), 0);
  AddEntry(payload, std::string("\xFF\xFE not utf-8 \x00 nul"sv), 1, 0x200, std::string(41, '\x22'), 1);
  AddEntry(payload, "", 0, 0);
  auto* link = AddEntry(payload, "link", 0, 0x20);
  link->set_linktarget("target");
  link->set_sha_filename(std::string(20, '\x33'));
  return payload;
}

}  // namespace

std::vector<Seed> SeedCorpus() {
  std::vector<Seed> seeds;
  auto add = [&](std::string name, std::string bytes, bool parses, bool is_signed = false) {
    seeds.push_back({std::move(name), std::move(bytes), parses, is_signed});
  };

  ContentManifestPayload one_entry;
  one_entry.add_mappings()->set_filename("a");
  ContentManifestMetadata depot_one;
  depot_one.set_depot_id(1);
  const std::string smallest = Unsigned(one_entry, depot_one);
  add("smallest", smallest, true);

  ContentManifestPayload sample;
  ContentManifestMetadata sample_metadata;
  SampleManifestMessages(sample, sample_metadata);
  const std::string sample_signed = Signed(sample, sample_metadata);
  add("sample-signed", sample_signed, true, true);
  add("sample-unsigned", Unsigned(sample, sample_metadata), true);

  ContentManifestPayload encrypted;
  AddEntry(encrypted, "3q2+7wAAAAA=", 0, 0x40);
  AddEntry(encrypted, "l4IqJzxe1tOF5bM9yXQkvw==", 4096, 0, std::string(20, '\x5A'), 1);
  ContentManifestMetadata encrypted_metadata = sample_metadata;
  encrypted_metadata.set_filenames_encrypted(true);
  encrypted_metadata.set_crc_clear(0x12345678);
  add("encrypted-signed", Signed(encrypted, encrypted_metadata), true, true);
  add("encrypted-unsigned", Unsigned(encrypted, encrypted_metadata), true);

  const ContentManifestPayload rich = RichPayload();
  add("rich-entries", Unsigned(rich, sample_metadata), true);
  add("rich-entries-signed", Signed(rich, sample_metadata), true, true);
  ContentManifestMetadata all_metadata = sample_metadata;
  all_metadata.set_creation_time(UINT32_MAX);
  all_metadata.set_gid_manifest(UINT64_MAX);
  all_metadata.set_cb_disk_original(UINT64_MAX);
  add("metadata-extremes", Unsigned(one_entry, all_metadata), true);

  add("empty-sections", BuildManifest({}), true);
  // 0x7B is 15 * 8 + 3, the start of a group with field number 15, and 0x7C is 15 * 8 + 4, its
  // end. Protobuf's default nesting limit is 100, so 99 levels decode and 101 do not.
  add("nested-groups-99",
      BuildManifest({std::string(99, '\x7B') + std::string(99, '\x7C'), {}, true, Signing::None}), true);
  add("nested-groups-101",
      BuildManifest({std::string(101, '\x7B') + std::string(101, '\x7C'), {}, true, Signing::None}), false);

  // Signature section variants on a signed file: padded with leading zeros (still valid),
  // unknown fields around it (not signed, so still valid), one bit changed (fails).
  const size_t signature_at = LayoutOf(sample_signed).signed_size();
  // After signature_at come an 8-byte section header, the signature body and the 4-byte end
  // marker, hence the 12 taken off the length below.
  const std::string signed_part = sample_signed.substr(0, signature_at);
  const std::string end_marker = sample_signed.substr(sample_signed.size() - 4);
  ContentManifestSignature signature;
  signature.ParseFromString(sample_signed.substr(signature_at + 8, sample_signed.size() - signature_at - 12));
  ContentManifestSignature padded;
  padded.set_signature(std::string(3, '\0') + signature.signature());
  add("signature-leading-zeros", signed_part + Section(SignatureMagic, padded.SerializeAsString()) + end_marker,
      true, true);
  // 0x50 0x07 is field 10 with value 7 and 0x58 0x01 is field 11 with value 1, one before the
  // signature and one after it.
  add("signature-unknown-fields",
      signed_part + Section(SignatureMagic, Bytes({0x50, 0x07}) + signature.SerializeAsString() + Bytes({0x58, 0x01})) +
          end_marker,
      true, true);
  ContentManifestSignature flipped = signature;
  (*flipped.mutable_signature())[60] ^= 0x01;
  add("signature-bit-flipped", signed_part + Section(SignatureMagic, flipped.SerializeAsString()) + end_marker,
      false);
  // The metadata body starts 8 bytes after its tag, so this flips the lowest bit of the body's
  // second byte and leaves the section lengths as they were.
  add("signed-metadata-changed", Edited(sample_signed, MetadataAt(sample_signed) + 9,
                                        static_cast<uint8_t>(sample_signed[MetadataAt(sample_signed) + 9] ^ 1)),
      false);

  // Each check of the parser failing, on the smallest manifest.
  const std::string payload = smallest.substr(PayloadBodyOffset, LayoutOf(smallest).payload_size);
  // Serialised from depot_one, which has no crc_clear, so the seeds assembled from these bytes
  // lack the checksum besides their own damage.
  const std::string metadata = depot_one.SerializeAsString();
  add("empty-file", "", false);
  add("payload-tag-changed", Edited(smallest, 0, 0xD1), false);
  add("metadata-first", AssembleManifest(metadata, payload, "").substr(8), false);
  add("metadata-tag-changed", Edited(smallest, MetadataAt(smallest), 0x00), false);
  add("payload-length-max", smallest.substr(0, 4) + Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + smallest.substr(8), false);
  add("payload-length-past-end", Edited(smallest, 4, 37), false);
  add("payload-body-08", AssembleManifest(Bytes({0x08}), metadata, ""), false);
  add("metadata-body-08", AssembleManifest(payload, Bytes({0x08}), ""), false);
  add("signature-body-08", AssembleManifest(payload, metadata, Bytes({0x08})), false);
  // The mapping claims 9 bytes, but only 3 are left in the section.
  add("field-past-section", AssembleManifest(Bytes({0x0A, 0x09, 0x0A, 0x01, 0x61}), metadata, ""), false);
  // Field 1 with value 1, then a key of 0: field number 0 is illegal in protobuf.
  add("zero-key", AssembleManifest(payload, Bytes({0x08, 0x01, 0x00}), ""), false);
  add("no-end-marker", smallest.substr(0, smallest.size() - 4), false);
  add("end-marker-changed", Edited(smallest, smallest.size() - 1, 0x33), false);
  add("trailing-byte", smallest + '\0', false);
  // Offset 12 is the 8-byte header plus 4: the last byte of the body 0A 03 0A 01 61, the name "a".
  // The payload still decodes, now with the name "b", so it takes the checksum to notice.
  add("payload-changed", Edited(smallest, 12, 'b'), false);
  add("crc-missing", AssembleManifest(payload, metadata, ""), false);
  ContentManifestMetadata encrypted_no_crc = depot_one;
  encrypted_no_crc.set_filenames_encrypted(true);
  add("encrypted-crc-missing", AssembleManifest(payload, encrypted_no_crc.SerializeAsString(), ""), false);
  return seeds;
}
