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

}  // namespace
