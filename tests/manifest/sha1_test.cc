// The SHA-1 value: known answers, whole or in pieces of any size, and the forms a manifest's
// field and a store's name give it.

#include "manifest/sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Sha1Test, KnownAnswers) {
  // The third message is 56 bytes: with the 0x80 byte and the 8-byte length, padding brings it to
  // 65, so it spills into a second 64-byte block, which "abc" does not need.
  const struct {
    std::string bytes, hex;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Sha1 sha = Sha1Of(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(HexOf(sha), c.hex);
    EXPECT_EQ(Sha1FromHex(c.hex), sha);
  }
}

TEST(Sha1Test, InPiecesOfAnySizeIsTheWholeOnesAndAShortReadIsNone) {
  std::string bytes(1000, '\0');
  // The i / 13 term breaks the 256-byte period of i * 7: byte 0 is 0 but byte 256 is 19, so bytes
  // taken from the wrong offset change the hash.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 13);
  const Sha1 whole = Sha1Of(bytes.data(), bytes.size());
  for (const uint32_t piece : {1u, 7u, 64u, 999u, 1000u, 4096u}) {
    SCOPED_TRACE(piece);
    std::vector<uint8_t> buffer(piece);
    std::string taken;
    const auto read = [&](uint64_t offset, uint8_t* into, uint32_t count) {
      // A request for 7 bytes yields 4, one for 3 yields all 3, so a nonzero request makes
      // progress and the next offset has to follow the count returned, not the count asked for.
      const uint32_t given = count > 3 ? count - 3 : count;  // reads may deliver less than asked
      std::copy_n(bytes.data() + offset, given, into);
      return given;
    };
    const auto take = [&](uint64_t offset, const uint8_t* piece_bytes, uint32_t count) {
      // Holds only if the pieces arrive in order, without gap or overlap.
      EXPECT_EQ(offset, taken.size());
      taken.append(reinterpret_cast<const char*>(piece_bytes), count);
    };
    EXPECT_EQ(HashInPieces(bytes.size(), buffer.data(), piece, read, take), whole);
    EXPECT_EQ(taken, bytes);
    const auto ends_early = [&](uint64_t offset, uint8_t* into, uint32_t count) {
      // Reading 0 bytes before the stated size is the failure: with pieces of 1, offsets 0 to 499
      // succeed and 500 gives nothing, and the hash of that prefix must not come back.
      return offset + count > 500 ? 0 : read(offset, into, count);
    };
    EXPECT_EQ(HashInPieces(bytes.size(), buffer.data(), piece, ends_early, [](uint64_t, const uint8_t*, uint32_t) {}),
              std::nullopt);
  }
}

TEST(Sha1Test, OnlyTwentyByteFieldsAndFortyLowerCaseHexDigitsAreSha1s) {
  const Sha1 sha = Sha1Of("x", 1);
  const std::string field(sha.Field());
  EXPECT_EQ(Sha1FromField(field), sha);
  EXPECT_TRUE(SameSha1(sha, field));
  for (const std::string& other : {std::string(), field.substr(0, 19), field + '\0', std::string(20, '\0')}) {
    EXPECT_FALSE(SameSha1(sha, other));
    // The last value has the right length and differs only in content, so it is left out of the
    // length check.
    if (other.size() != 20) {
      EXPECT_EQ(Sha1FromField(other), std::nullopt);
    }
  }
  const std::string hex = "11f6ad8ec52a2984abaafd7c3b516503785c2072";  // of "x"
  EXPECT_EQ(HexOf(sha), hex);
  for (const char* text : {"11f6ad8ec52a2984abaafd7c3b516503785c207", "11f6ad8ec52a2984abaafd7c3b516503785c20720",
                           "11F6AD8EC52A2984ABAAFD7C3B516503785C2072", "g1f6ad8ec52a2984abaafd7c3b516503785c2072"})
    EXPECT_EQ(Sha1FromHex(text), std::nullopt) << text;
  // The first byte decides, compared unsigned: 0x00 < 0x11 < 0xff. As a signed char, 0xff would
  // sort below 0x11.
  EXPECT_LT(*Sha1FromHex("00f6ad8ec52a2984abaafd7c3b516503785c2072"), sha);
  EXPECT_LT(sha, *Sha1FromHex("ff00000000000000000000000000000000000000"));
}

}  // namespace
