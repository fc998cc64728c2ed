// Where the records of a payload body start, against the body's own making: a body built
// record by record knows where each begins. Bodies that are anything but plain mapping
// records give nothing.
#include "manifest/payload_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/manifest_builder.h"

namespace {

std::optional<std::vector<uint32_t>> Starts(const std::string& body) {
  return MappingRecordStarts(reinterpret_cast<const uint8_t*>(body.data()), body.size());
}

std::string Bytes(std::initializer_list<uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(PayloadRecordsTest, OnlyPlainMappingRecordsAreRecords) {
  struct Case {
    const char* what;
    std::string body;
    bool records;
  };
  const std::string a = Bytes({0x0A, 0x02, 0x0A, 0x00}), b = Bytes({0x0A, 0x00});
  const Case cases[] = {
      {"empty body", "", true},
      {"records", a + b + a, true},
      {"another field", a + Bytes({0x10, 0x01}) + b, false},
      {"the key in two bytes", a + Bytes({0x8A, 0x00, 0x00}), false},
      {"a length in more bytes than it needs", a + Bytes({0x0A, 0x80, 0x00}), false},
      {"a length past the end", a + Bytes({0x0A, 0x05, 0x01}), false},
      {"a cut-off length", a + Bytes({0x0A, 0x80}), false},
      {"a cut-off key", a + Bytes({0x0A}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Starts(c.body).has_value(), c.records);
  }
  EXPECT_EQ(Starts(a + b + a), (std::vector<uint32_t>{0, 4, 6}));
}

// A body large enough to be scanned in pieces at guessed starts, with names and hashes full
// of bytes that look like record starts, so that some guesses fall inside records.
TEST(PayloadRecordsTest, LargeBodyScannedInPiecesFindsEveryRecord) {
  std::string body;
  std::vector<uint32_t> expected;
  for (int i = 0; i < 60000; ++i) {
    ContentManifestPayload one;
    AddEntry(one, std::string(static_cast<size_t>(40 + i % 300), '\x0A'), static_cast<uint64_t>(i), 0,
             std::string(20, '\x0A'), i % 5);
    expected.push_back(static_cast<uint32_t>(body.size()));
    body += one.SerializeAsString();
  }
  ASSERT_GT(body.size(), size_t{16} << 20);
  EXPECT_EQ(Starts(body), expected);
  // A record of another field in the middle makes it a body of another kind.
  std::string damaged = body;
  damaged[expected[expected.size() / 2]] = '\x12';
  EXPECT_FALSE(Starts(damaged).has_value());
}

// Where a record's chunks lie, by the fields the record was made of: a record of one key,
// one length and the content given.
TEST(PayloadRecordsTest, ChunksAreFoundWhenTheyFollowOneAnother) {
  struct Case {
    const char* what;
    std::string content;
    std::optional<BodyRange> chunks;  // offsets in the record
  };
  const std::string name = Bytes({0x0A, 0x01, 'a'}), flags = Bytes({0x18, 0x08}), chunk = Bytes({0x32, 0x02, 0x18, 0x00});
  const Case cases[] = {
      {"no chunks", name + flags, std::nullopt},
      {"chunks after other fields", name + flags + chunk + chunk, BodyRange{7, 15}},
      {"chunks first, a field after", chunk + name, BodyRange{2, 6}},
      {"chunks apart", chunk + flags + chunk, std::nullopt},
      {"a key in two bytes is the same field", chunk + Bytes({0xB2, 0x00, 0x00}), BodyRange{2, 9}},
      {"chunks of another wire type are another field", chunk + Bytes({0x30, 0x01}), BodyRange{2, 6}},
      {"fixed-size fields", Bytes({0x15, 1, 2, 3, 4, 0x19, 1, 2, 3, 4, 5, 6, 7, 8}) + chunk, BodyRange{16, 20}},
      {"a group", chunk + Bytes({0x0B, 0x0C}), std::nullopt},
      {"field number 0", chunk + Bytes({0x02, 0x00}), std::nullopt},
      {"a length past the end", chunk + Bytes({0x0A, 0x05, 'a'}), std::nullopt},
      {"a varint cut short", chunk + Bytes({0x10, 0x80}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(c.content.size(), size_t{0x80});
    const std::string record = Bytes({0x0A, static_cast<uint8_t>(c.content.size())}) + c.content;
    ASSERT_TRUE(Starts(record).has_value());
    const std::optional<BodyRange> got =
        ChunkFieldsOf(reinterpret_cast<const uint8_t*>(record.data()), 0, record.size());
    ASSERT_EQ(got.has_value(), c.chunks.has_value());
    if (!got) continue;
    EXPECT_EQ(got->begin, c.chunks->begin);
    EXPECT_EQ(got->end, c.chunks->end);
  }
}

}  // namespace
