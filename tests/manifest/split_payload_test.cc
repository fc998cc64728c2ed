// The payload body decoded in ranges gives what one parse gives, wherever the cuts fall:
// on crafted bodies, every single cut and every pair of cuts must agree with the one parse
// in success or failure, in the decoded payload and in the CRC-32.
#include "manifest/split_payload.h"

#include <google/protobuf/arena.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manifest/depot_manifest.h"
#include "manifest/integrity.h"
#include "support/expect_error.h"
#include "support/manifest_builder.h"

namespace {

std::string Bytes(std::initializer_list<uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

std::string Varint(uint64_t value) {
  std::string bytes;
  for (; value >= 0x80; value >>= 7) bytes += static_cast<char>((value & 0x7F) | 0x80);
  return bytes + static_cast<char>(value);
}

// A top-level record of field `number` with `wire_type` and its encoded value.
std::string Field(uint32_t number, uint32_t wire_type, const std::string& value) {
  return Varint(uint64_t{number} << 3 | wire_type) + value;
}
std::string Delimited(uint32_t number, const std::string& content) {
  return Field(number, 2, Varint(content.size()) + content);
}

// A mapping record whose name is `name`.
std::string Mapping(const std::string& name) {
  ContentManifestPayload_FileMapping entry;
  entry.set_filename(name);
  entry.set_size(name.size());
  entry.add_chunks()->set_sha(name);
  return Delimited(1, entry.SerializeAsString());
}

// Field 15 as `depth` nested groups inside a mapping record, or at the top level.
std::string NestedGroups(int depth) {
  return std::string(static_cast<size_t>(depth), '\x7B') + std::string(static_cast<size_t>(depth), '\x7C');
}

struct Outcome {
  bool decoded = false;
  std::string payload;  // the decoded payload, serialized, when it decoded
  uint32_t crc = 0;
};

Outcome WholeParse(const std::string& body) {
  google::protobuf::Arena arena;
  auto* payload = google::protobuf::Arena::CreateMessage<ContentManifestPayload>(&arena);
  Outcome outcome;
  outcome.decoded = payload->ParseFromArray(body.data(), static_cast<int>(body.size()));
  if (outcome.decoded) outcome.payload = payload->SerializeAsString();
  outcome.crc = Crc32(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  return outcome;
}

Outcome SplitParse(const std::string& body, const std::vector<size_t>& cuts) {
  google::protobuf::Arena arena;
  auto* payload = google::protobuf::Arena::CreateMessage<ContentManifestPayload>(&arena);
  SplitPayloadDecode decode(reinterpret_cast<const uint8_t*>(body.data()), body.size(), cuts, *payload,
                            arena);
  // Last range first: the order in which ranges finish must not matter.
  for (size_t range = decode.ranges(); range-- > 0;) decode.DecodeRange(range);
  Outcome outcome;
  outcome.decoded = decode.Finish();
  if (outcome.decoded) outcome.payload = payload->SerializeAsString();
  outcome.crc = decode.Crc32After(0);
  return outcome;
}

void ExpectSameOutcome(const std::string& body, const std::vector<size_t>& cuts, const Outcome& whole) {
  const Outcome split = SplitParse(body, cuts);
  EXPECT_EQ(split.decoded, whole.decoded) << "cuts " << testing::PrintToString(cuts);
  EXPECT_TRUE(split.payload == whole.payload) << "cuts " << testing::PrintToString(cuts);
  EXPECT_EQ(split.crc, whole.crc) << "cuts " << testing::PrintToString(cuts);
}

TEST(SplitPayloadTest, EveryCutAgreesWithOneParse) {
  const std::string a = Mapping("bin/a"), b = Mapping("data/b.pak"), c = Mapping("c");
  struct Case {
    const char* what;
    std::string body;
    bool decodes;
  };
  const Case cases[] = {
      {"empty body", "", true},
      {"three mappings", a + b + c, true},
      {"unknown varint field", a + Field(2, 0, Varint(300)) + b, true},
      {"unknown fixed64 field", a + Field(3, 1, std::string(8, '\x0A')) + b, true},
      {"unknown length-delimited field", a + Delimited(4, a + b) + c, true},
      {"unknown group", a + Field(5, 3, a + Field(1, 0, "\x01")) + Field(5, 4, "") + b, true},
      {"unknown fixed32 field", a + Field(6, 5, std::string("\x0A\x02\x0A\x00", 4)) + b, true},
      {"mappings field as a varint", a + Field(1, 0, Varint(10)) + b, true},
      {"non-canonical key and length", a + Bytes({0x8A, 0x00, 0x83, 0x80, 0x00, 0x0A, 0x01, 'x'}) + b, true},
      {"empty mapping records", Bytes({0x0A, 0x00, 0x0A, 0x00, 0x0A, 0x00}) + a, true},
      {"record-like bytes inside a name", Mapping(a + b) + Mapping(std::string("\x0A\x02\x0A\x00", 4)) + c, true},
      {"record-like bytes inside an unknown field", a + Delimited(9, a + a) + b, true},
      {"groups nested just under the limit", a + NestedGroups(100) + b, true},
      {"groups nested past the limit", a + NestedGroups(101) + b, false},
      {"mapping holding groups just under the limit", a + Delimited(1, NestedGroups(99)) + b, true},
      {"mapping holding groups past the limit", a + Delimited(1, NestedGroups(100)) + b, false},
      {"stray end-group tag", a + Field(5, 4, "") + b, false},
      {"end-group tag of another group", a + Field(5, 3, "") + Field(6, 4, "") + b, false},
      {"unterminated group", a + b + Field(5, 3, a), false},
      {"zero key", a + Bytes({0x00}) + b, false},
      {"wire type 6", a + Bytes({0x0E, 0x00}) + b, false},
      {"wire type 7", a + Bytes({0x0F}) + b, false},
      {"length past the end", a + b + Bytes({0x0A, 0x05, 0x0A}), false},
      {"truncated varint", a + b + Bytes({0x10, 0x80}), false},
      {"key with too long a varint", a + Bytes({0x8A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}) + b, false},
      {"undecodable mapping", a + Delimited(1, Bytes({0x0A, 0x09})) + b, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome whole = WholeParse(c.body);
    ASSERT_EQ(whole.decoded, c.decodes) << "the case is not what it says";
    ExpectSameOutcome(c.body, {}, whole);
    for (size_t cut = 1; cut < c.body.size(); ++cut) {
      ExpectSameOutcome(c.body, {cut}, whole);
      // Pairs of cuts: every pair on short bodies, a spread of them on the longer ones.
      const size_t step = c.body.size() > 100 ? 7 : 1;
      for (size_t second = cut + 1; second < c.body.size(); second += step)
        ExpectSameOutcome(c.body, {cut, second}, whole);
    }
  }
}

TEST(SplitPayloadTest, GuessedCutsFallOnRecordsAndSplitTheBody) {
  ContentManifestPayload payload;
  for (int i = 0; i < 2000; ++i) {
    // Names and hashes full of mapping keys, to tempt the guesses off the records.
    AddEntry(payload, std::string(static_cast<size_t>(20 + i % 50), '\x0A'), static_cast<uint64_t>(i), 0,
             std::string(20, '\x0A'), i % 3);
  }
  const std::string body = payload.SerializeAsString();
  const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
  const std::vector<size_t> cuts = GuessPayloadCuts(bytes, body.size(), 16);
  EXPECT_EQ(cuts.size(), 15u);
  for (size_t i = 0; i < cuts.size(); ++i) {
    EXPECT_GT(cuts[i], i == 0 ? 0 : cuts[i - 1]);
    EXPECT_LT(cuts[i], body.size());
  }
  // Proven by the decode: every range decodes on its own, and together they are the body.
  google::protobuf::Arena arena;
  auto* decoded = google::protobuf::Arena::CreateMessage<ContentManifestPayload>(&arena);
  SplitPayloadDecode decode(bytes, body.size(), cuts, *decoded, arena);
  ASSERT_EQ(decode.ranges(), 16u);
  for (size_t range = 0; range < decode.ranges(); ++range) decode.DecodeRange(range);
  ASSERT_TRUE(decode.Finish());
  EXPECT_TRUE(decoded->SerializeAsString() == body);
  // A body with no records to cut at stays whole.
  const std::string unknown = Delimited(4, std::string(1 << 16, 'u'));
  EXPECT_TRUE(GuessPayloadCuts(reinterpret_cast<const uint8_t*>(unknown.data()), unknown.size(), 8).empty());
}

// Through the tool's parse, which splits a body this large over the CPUs there are: a defect
// anywhere, in the first range, in the middle or in the last record, fails the parse as one
// parse fails it, and the intact body decodes to its entries.
TEST(SplitPayloadTest, LargeBodyFailsWhereOneParseFails) {
  std::string body;
  std::vector<size_t> records;  // where each top-level record starts
  for (int i = 0; i < 30000; ++i) {
    records.push_back(body.size());
    body += Mapping("folder/file-" + std::to_string(i));
  }
  ASSERT_GT(body.size(), size_t{1} << 20);
  auto parse = [](const std::string& payload_body) {
    const std::string file = BuildManifest({payload_body, {}, true, Signing::None});
    DepotManifest manifest;
    MemoryStream stream(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    manifest.Parse(stream);
    return manifest.payload.SerializeAsString();
  };
  EXPECT_TRUE(parse(body) == body);
  for (const size_t record : {size_t{1}, records.size() / 2, records.size() - 1}) {
    SCOPED_TRACE(record);
    for (const std::string& defect : {Bytes({0x00}), Bytes({0x0F}), Bytes({0x0A, 0x7F})}) {
      std::string damaged = body;
      damaged.insert(records[record], defect);
      ASSERT_FALSE(ContentManifestPayload().ParseFromString(damaged));
      ExpectError([&] { parse(damaged); }, typeid(std::runtime_error),
                  "Failed to deserialize protobuf message from manifest data");
    }
  }
}

}  // namespace
