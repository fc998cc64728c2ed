/*
 * Runs DepotManifest::Parse over manifests held in memory and checks the decoded messages or the
 * kind of failure. Example is a whole file spelled out in bytes, and the malformed cases edit, cut
 * or reassemble it. Larger inputs come from the builders and try truncation, body size and
 * nesting. The signed tests share a fixture with a signed sample, then edit signed bytes or swap
 * the signature section. Together the cases fix the order of the checks: the structure up to the
 * end of the file, then the payload CRC, then the signature.
 */
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "manifest/depot_manifest.h"
#include "manifest/manifest_format.h"
#include "support/expect_error.h"
#include "support/manifest_builder.h"
#include "support/sample_key.h"

namespace {

// Most failures below share std::runtime_error, so the message is what tells one check from
// another.
const char* const BeyondEnd = "trying to access data beyond end of memory stream";
const char* const BadTag = "Invalid signature in manifest data";
const char* const BadBody = "Failed to deserialize protobuf message from manifest data";
const char* const BadEnd = "Invalid EOF signature in manifest data";
const char* const Trailing = "Manifest data longer than expected";
const char* const BadCrc = "Manifest payload CRC32 mismatch";
const char* const BadSignature = "Manifest data RSA signature mismatch";

std::string Bytes(std::initializer_list<uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The smallest complete manifest: one entry named "a", depot 1, a correct crc_clear, no
// signature. 41 bytes.
const std::string Example = Bytes({0xD0, 0x17, 0xF6, 0x71, 0x05, 0x00, 0x00, 0x00, 0x0A, 0x03, 0x0A,
                                   0x01, 0x61, 0xBE, 0x12, 0x48, 0x1F, 0x08, 0x00, 0x00, 0x00, 0x08,
                                   0x01, 0x48, 0xF7, 0x87, 0x88, 0xD5, 0x0D, 0x17, 0xB8, 0x81, 0x1B,
                                   0x00, 0x00, 0x00, 0x00, 0xAB, 0x15, 0xC4, 0x32});

// A parse that returns must have used up the whole file; one that throws never reaches the cursor
// check.
void Parse(const std::string& file, DepotManifest& manifest) {
  MemoryStream stream(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  manifest.Parse(stream);
  EXPECT_EQ(stream.cursor, stream.end);
}

void Parse(const std::string& file) {
  DepotManifest manifest;
  Parse(file, manifest);
}

void ExpectParseError(const std::string& file, const std::type_info& type, const std::string& message) {
  ExpectError([&] { Parse(file); }, type, message);
}

// Works on its own copy. An offset past the end throws from at() while the arguments are still
// being built, outside ExpectError, so a wrong offset cannot pass for the parser's out_of_range.
std::string Edited(std::string file, size_t offset, uint8_t value) {
  file.at(offset) = static_cast<char>(value);
  return file;
}

TEST(ParseTest, SmallestManifestParses) {
  ASSERT_EQ(Example.size(), 41u);
  DepotManifest manifest;
  Parse(Example, manifest);
  ASSERT_EQ(manifest.payload.mappings_size(), 1);
  EXPECT_EQ(manifest.payload.mappings(0).filename(), "a");
  EXPECT_EQ(manifest.metadata.depot_id(), 1u);
  // The varint F7 87 88 D5 0D in the metadata body. It is the CRC of the nine bytes 05 00 00 00 0A
  // 03 0A 01 61, so the payload's length counts as well as its body.
  EXPECT_EQ(manifest.metadata.crc_clear(), 0xDAA203F7u);
  EXPECT_TRUE(manifest.signature.signature().empty());
}

TEST(ParseTest, MalformedFilesFailWithTheirMessage) {
  struct Case {
    const char* what;
    std::string file;
    const std::type_info& type;
    const char* message;
  };
  // In Example each body follows a four-byte tag and a four-byte length: the payload body is at 8
  // to 12, the metadata body at 21 to 28, the signature tag at 29 and the end marker at 37.
  const std::string payload = Example.substr(8, 5);
  const std::string metadata = Example.substr(21, 8);
  // Each case should break just the check it names, except the one that sets a trailing byte
  // against a bad CRC to show which is reported. Length 37 is too long because only 33 bytes
  // follow the length field. The body 08 is a key without its value. Adding 20 01 sets field 4 to
  // 1 and leaves crc_clear correct, so the failure shows that crc_clear is not the value compared
  // then.
  const Case cases[] = {
      {"empty file", "", typeid(std::out_of_range), BeyondEnd},
      {"payload tag changed", Edited(Example, 0, 0xD1), typeid(std::runtime_error), BadTag},
      {"metadata first", AssembleManifest(metadata, payload, "").substr(8), typeid(std::runtime_error), BadTag},
      {"metadata tag changed", Edited(Example, 16, 0x00), typeid(std::runtime_error), BadTag},
      {"signature tag changed", Edited(Example, 29, 0x18), typeid(std::runtime_error), BadTag},
      {"payload length 0xFFFFFFFF", Example.substr(0, 4) + Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + Example.substr(8),
       typeid(std::out_of_range), BeyondEnd},
      {"payload length past the end", Edited(Example, 4, 37), typeid(std::out_of_range), BeyondEnd},
      {"payload body 08", AssembleManifest(Bytes({0x08}), metadata, ""), typeid(std::runtime_error), BadBody},
      {"metadata body 08", AssembleManifest(payload, Bytes({0x08}), ""), typeid(std::runtime_error), BadBody},
      {"signature body 08", AssembleManifest(payload, metadata, Bytes({0x08})), typeid(std::runtime_error), BadBody},
      {"field length past its section", AssembleManifest(Bytes({0x0A, 0x09, 0x0A, 0x01, 0x61}), metadata, ""),
       typeid(std::runtime_error), BadBody},
      {"zero key", AssembleManifest(payload, Bytes({0x08, 0x01, 0x00}), ""), typeid(std::runtime_error), BadBody},
      {"no end marker", Example.substr(0, 37), typeid(std::out_of_range), BeyondEnd},
      {"end marker changed", Edited(Example, 40, 0x33), typeid(std::runtime_error), BadEnd},
      {"one trailing byte", Example + '\0', typeid(std::runtime_error), Trailing},
      {"trailing byte beats a bad CRC", Edited(Example, 12, 'b') + '\0', typeid(std::runtime_error), Trailing},
      {"payload name changed", Edited(Example, 12, 'b'), typeid(std::runtime_error), BadCrc},
      {"crc_clear changed", Edited(Example, 24, 0xF6), typeid(std::runtime_error), BadCrc},
      {"names encrypted, crc_encrypted absent",
       AssembleManifest(payload, metadata + Bytes({0x20, 0x01}), ""), typeid(std::runtime_error), BadCrc},
      {"empty metadata", AssembleManifest(payload, "", ""), typeid(std::runtime_error), BadCrc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectParseError(c.file, c.type, c.message);
  }
}

// 48 is the key of field 9 as a varint, and 9C BE 93 8A 02 is 0x2144DF1C, the CRC of four zero
// bytes.
TEST(ParseTest, SectionsMayBeEmpty) {
  ManifestParts empty_payload;
  Parse(BuildManifest(empty_payload));
  // The CRC of an empty payload covers its four zero length bytes.
  Parse(AssembleManifest("", Bytes({0x48, 0x9C, 0xBE, 0x93, 0x8A, 0x02}), ""));
  // An empty signature field counts as no signature.
  Parse(AssembleManifest(Example.substr(8, 5), Example.substr(21, 8), Bytes({0x0A, 0x00})));
}

TEST(ParseTest, EveryPrefixOfAManifestEndsTooSoon) {
  ContentManifestPayload payload;
  ContentManifestMetadata metadata;
  SampleManifestMessages(payload, metadata);
  const std::string whole = BuildSignedManifest(payload, metadata);
  // Stops one short of the whole file, which would parse. A cut inside a body must fail on the
  // section's length, before the body is decoded, or the message would be BadBody. The signature
  // is never reached, so this test needs no skip for the sample key.
  for (size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    // A copy of exactly `size` bytes, so that a read past the end is a sanitizer report.
    const auto prefix = std::make_unique<uint8_t[]>(size);
    std::copy_n(whole.data(), size, prefix.get());
    DepotManifest manifest;
    MemoryStream stream(prefix.get(), size);
    ExpectError([&] { manifest.Parse(stream); }, typeid(std::out_of_range), BeyondEnd);
  }
}

TEST(ParseTest, SectionBodySizeLimit) {
  // A payload of one entry whose name fills the body to exactly `size` bytes.
  auto manifest_with_payload_of = [](size_t size) {
    ContentManifestPayload payload;
    // The 10 bytes around the name are two one-byte keys and two four-byte lengths, for the entry
    // and for its name. That holds for lengths from 2^21 to 2^28 - 1; the size check below catches
    // a limit outside that range.
    payload.add_mappings()->set_filename(std::string(size - 10, 'n'));
    std::string body = payload.SerializeAsString();
    EXPECT_EQ(body.size(), size);
    return BuildManifest({std::move(body), {}, true, Signing::None});
  };
  Parse(manifest_with_payload_of(MaxSectionBodySize));
  ExpectParseError(manifest_with_payload_of(MaxSectionBodySize + 1), typeid(std::runtime_error), BadBody);
}

TEST(ParseTest, NestingLimitHoldsInUndeclaredGroups) {
  // Field 15 as nested groups: start tags, then as many end tags.
  auto nested_groups = [](int depth) {
    // 0x7B is 15 * 8 + 3, a group's start, and 0x7C is 15 * 8 + 4, its end. The groups are
    // balanced at any depth, so only the depth can make the body fail.
    return std::string(static_cast<size_t>(depth), '\x7B') + std::string(static_cast<size_t>(depth), '\x7C');
  };
  Parse(BuildManifest({nested_groups(99), {}, true, Signing::None}));
  for (int depth : {101, 100000}) {
    SCOPED_TRACE(depth);
    ExpectParseError(BuildManifest({nested_groups(depth), {}, true, Signing::None}),
                     typeid(std::runtime_error), BadBody);
  }
}

class SignedParseTest : public testing::Test {
 protected:
  // The skip comes before the signing, and from SetUp it keeps the test body from running too.
  void SetUp() override {
    SKIP_UNLESS_SAMPLE_KEY();
    SampleManifestMessages(payload_, metadata_);
    file_ = BuildSignedManifest(payload_, metadata_);
  }
  ContentManifestPayload payload_;
  ContentManifestMetadata metadata_;
  std::string file_;
};

// Rebuilds `file` with its signature section replaced by `body`.
std::string WithSignatureBody(const std::string& file, const std::string& body) {
  // The layout is read from the section lengths in the file, so the file must be well formed. The
  // signed part ends where the signature section starts, which is 29 in Example; the last four
  // bytes are the end marker.
  const ManifestLayout layout(reinterpret_cast<const uint8_t*>(file.data()));
  return file.substr(0, layout.signed_size()) + Section(SignatureMagic, body) + file.substr(file.size() - 4);
}

std::string SignatureOf(const std::string& file) {
  DepotManifest manifest;
  Parse(file, manifest);
  return manifest.signature.signature();
}

TEST_F(SignedParseTest, ValidSignatureVerifies) {
  DepotManifest manifest;
  Parse(file_, manifest);
  EXPECT_EQ(manifest.signature.signature().size(), 128u);
}

TEST_F(SignedParseTest, SignatureCoversPayloadAndMetadataSections) {
  // depot_id 731 is the varint DB 05 right after its key 08 in the metadata body.
  const size_t metadata_at = ManifestLayout(reinterpret_cast<const uint8_t*>(file_.data())).metadata_offset();
  // The search starts at the metadata section so that the same three bytes in the payload cannot
  // match.
  const size_t depot_id = file_.find(Bytes({0x08, 0xDB, 0x05}), metadata_at);
  ASSERT_NE(depot_id, std::string::npos);
  // DC 05 is the varint 732, so the body still decodes, and the CRC covers the payload only. The
  // signature is the one check left to notice the change.
  ExpectParseError(Edited(file_, depot_id + 1, 0xDC), typeid(std::runtime_error), BadSignature);

  const std::string signature = SignatureOf(file_);
  std::string wrong = signature;
  // Flipping one bit keeps the length, so the signature fails by its value and not by its size.
  wrong[60] ^= 0x01;
  ContentManifestSignature message;
  message.set_signature(wrong);
  ExpectParseError(WithSignatureBody(file_, message.SerializeAsString()), typeid(std::runtime_error),
                   BadSignature);
}

TEST_F(SignedParseTest, SignatureSectionIsNotSigned) {
  const std::string signature = SignatureOf(file_);
  ContentManifestSignature message;
  message.set_signature(signature);
  // An undeclared field before and after the signature bytes changes nothing.
  Parse(WithSignatureBody(file_, Bytes({0x50, 0x07}) + message.SerializeAsString() + Bytes({0x58, 0x01})));
  // Leading zero bytes do not change the number the signature is.
  message.set_signature(std::string(3, '\0') + signature);
  // Now 131 bytes long, and it still has to verify.
  Parse(WithSignatureBody(file_, message.SerializeAsString()));
  // Absent and empty signatures are not checked at all.
  Parse(WithSignatureBody(file_, ""));
  Parse(WithSignatureBody(file_, Bytes({0x0A, 0x00})));
}

TEST_F(SignedParseTest, OtherKeysSignatureFails) {
  CryptoPP::AutoSeededRandomPool rng;
  CryptoPP::InvertibleRSAFunction other;
  // 1024 bits give a 128-byte signature, as long as the sample key's, so only the key differs.
  other.Initialize(rng, 1024, 17);
  std::string other_der;
  CryptoPP::StringSink sink(other_der);
  other.DEREncode(sink);
  const size_t signed_size = ManifestLayout(reinterpret_cast<const uint8_t*>(file_.data())).signed_size();
  ContentManifestSignature message;
  message.set_signature(SignRsaSha1(other_der, file_.substr(0, signed_size)));
  ExpectParseError(WithSignatureBody(file_, message.SerializeAsString()), typeid(std::runtime_error),
                   BadSignature);
}

TEST_F(SignedParseTest, BadCrcIsReportedBeforeABadSignature) {
  const size_t name = file_.find("bin/orvex-launcher.cfg");
  ASSERT_NE(name, std::string::npos);
  // The edit breaks both the CRC and the signature but no length, so the message shows which check
  // comes first.
  ExpectParseError(Edited(file_, name, 'B'), typeid(std::runtime_error), BadCrc);
}

}  // namespace
