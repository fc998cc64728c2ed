/*
 * Checks the bounds and byte order of MemoryStream, which hands out pointers into the caller's
 * bytes and moves its cursor towards end. A read that does not fit must throw and leave the cursor
 * where it was.
 */
#include "manifest/memory_stream.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/expect_error.h"

namespace {

const char* const BeyondEnd = "trying to access data beyond end of memory stream";

TEST(MemoryStreamTest, ReadUInt32IsLittleEndianAtAnyAlignment) {
  const uint8_t bytes[] = {0xAA, 0xD0, 0x17, 0xF6, 0x71, 0x01, 0x02, 0x03, 0x04};
  MemoryStream stream(bytes, sizeof bytes);
  // Skipping 0xAA puts both reads at odd offsets from the array's start. D0 17 F6 71 then gives
  // 0x71F617D0.
  stream.Take(1);
  EXPECT_EQ(stream.ReadUInt32(), 0x71F617D0u);
  EXPECT_EQ(stream.ReadUInt32(), 0x04030201u);
  EXPECT_EQ(stream.cursor, stream.end);
}

TEST(MemoryStreamTest, TakeHandsOutBytesInPlace) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  MemoryStream stream(bytes, sizeof bytes);
  EXPECT_EQ(stream.Take(0), bytes);
  EXPECT_EQ(stream.Take(2), bytes);
  EXPECT_EQ(stream.Take(3), bytes + 2);
  EXPECT_EQ(stream.Take(0), stream.end);
  EXPECT_EQ(stream.cursor, stream.end);
}

TEST(MemoryStreamTest, ReadsPastTheEndFailAndLeaveTheCursor) {
  const uint8_t bytes[8] = {};
  // With 0 to 3 bytes left, a four-byte read fails, and so does a Take of one byte more than is
  // left.
  for (size_t left = 0; left <= 3; ++left) {
    SCOPED_TRACE(left);
    MemoryStream stream(bytes, sizeof bytes);
    stream.Take(sizeof bytes - left);
    const uint8_t* before = stream.cursor;
    ExpectError([&] { stream.ReadUInt32(); }, typeid(std::out_of_range), BeyondEnd);
    ExpectError([&] { stream.Take(left + 1); }, typeid(std::out_of_range), BeyondEnd);
    EXPECT_EQ(stream.cursor, before);
    EXPECT_EQ(stream.Take(left), before);
  }
}

TEST(MemoryStreamTest, HugeCountsNeverWrap) {
  const uint8_t bytes[16] = {};
  // After Take(3), adding SIZE_MAX to the cursor would wrap to bytes + 2, which lies before end;
  // the count has to be compared with the 13 bytes left.
  for (size_t n : {size_t{0xFFFFFFFF}, SIZE_MAX, SIZE_MAX - 7}) {
    MemoryStream stream(bytes, sizeof bytes);
    stream.Take(3);
    ExpectError([&] { stream.Take(n); }, typeid(std::out_of_range), BeyondEnd);
    EXPECT_EQ(stream.cursor, bytes + 3);
  }
  MemoryStream empty(nullptr, 0);
  ExpectError([&] { empty.ReadUInt32(); }, typeid(std::out_of_range), BeyondEnd);
  EXPECT_EQ(empty.Take(0), nullptr);
}

}  // namespace
