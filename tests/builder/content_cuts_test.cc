/*
 * Tests how contents are cut into chunks: FindCutCandidates marks possible cuts in a buffer, and
 * FixCuts turns them into the chunk ends of a file of a given size. The helpers run the first step
 * in one pass or in pieces, which must agree. Pinned numbers hold the table, the masks and the
 * cuts still.
 */
#include "builder/content_cuts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/depot_builder.h"

namespace {

std::vector<CutCandidate> CandidatesOfWhole(const ContentCutting& cutting, const std::string& bytes) {
  std::vector<CutCandidate> found;
  // The two zeros say that there are no warm-up bytes and that the buffer starts at offset 0 of
  // the file.
  FindCutCandidates(cutting, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, 0, found);
  return found;
}

// The candidates of `bytes` taken in pieces of `piece` bytes, each warmed up as a thread does.
std::vector<CutCandidate> CandidatesInPieces(const ContentCutting& cutting, const std::string& bytes, size_t piece) {
  std::vector<CutCandidate> found;
  for (size_t begin = 0; begin < bytes.size(); begin += piece) {
    // A 64-bit gear hash shifts by one bit per byte, so its value depends on the last 64 bytes:
    // the current one and 63 before it. The first piece has none before it.
    const size_t warm_up = std::min<size_t>(begin, 63);
    const size_t end = std::min(bytes.size(), begin + piece);
    // With pieces of 4099 bytes, the second call starts at offset 4036 and passes 4162 bytes, the
    // first 63 of them warm-up.
    FindCutCandidates(cutting, reinterpret_cast<const uint8_t*>(bytes.data()) + begin - warm_up,
                      end - begin + warm_up, warm_up, begin - warm_up, found);
  }
  return found;
}

}  // namespace

TEST(ContentCuts, GearIsSplitMix64FromSeedZero) {
  EXPECT_EQ(Gear[0], 0xE220A8397B1DCDAFull);
  EXPECT_EQ(Gear[1], 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(Gear[2], 0x06C45D188009454Full);
  EXPECT_EQ(Gear[255], 0x5A5832BB47BCF19Eull);
}

TEST(ContentCuts, MasksAndBoundsFollowTheAverage) {
  // The average is 2^16: the bounds are a quarter of it and four times it, and the masks have two
  // bits more and two fewer than 16.
  const ContentCutting cutting(64 << 10);
  EXPECT_EQ(cutting.min_size, 16u << 10);
  EXPECT_EQ(cutting.max_size, 256u << 10);
  EXPECT_EQ(cutting.strict_mask, 0xFFFFC00000000000ull);  // the top 18 bits
  EXPECT_EQ(cutting.loose_mask, 0xFFFC000000000000ull);   // the top 14 bits
}

TEST(ContentCuts, PiecesFindTheCandidatesOfOnePass) {
  const ContentCutting cutting(8 << 10);
  const std::string bytes = PatternBytes(3 << 20, 5);
  const std::vector<CutCandidate> whole = CandidatesOfWhole(cutting, bytes);
  // Without enough candidates the comparisons below could pass on empty lists.
  ASSERT_GT(whole.size(), 100u);
  // Size 1 makes each byte a piece, 63 and 64 sit at the warm-up's edge, and 4099 leaves a short
  // last piece.
  for (const size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{4099}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(CandidatesInPieces(cutting, bytes, piece), whole);
  }
}

TEST(ContentCuts, ChunksTileTheFileWithinTheBoundsAndKeepKnownCuts) {
  const ContentCutting cutting(8 << 10);
  const std::string bytes = PatternBytes(1 << 20, 7);
  const std::vector<uint64_t> ends = FixCuts(cutting, CandidatesOfWhole(cutting, bytes), bytes.size());
  uint64_t start = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    SCOPED_TRACE(i);
    // Must stop the test on failure, as the unsigned differences below would wrap around.
    ASSERT_GT(ends[i], start);
    EXPECT_LE(ends[i] - start, cutting.max_size);
    // The last chunk takes what remains and may be shorter than the minimum.
    if (i + 1 < ends.size()) {
      EXPECT_GT(ends[i] - start, cutting.min_size);
    }
    start = ends[i];
  }
  EXPECT_EQ(start, bytes.size());
  // The same bytes cut the same on every machine: these cuts are part of the format.
  const std::vector<uint64_t> first(ends.begin(), ends.begin() + 8);
  EXPECT_EQ(first, (std::vector<uint64_t>{2870, 16149, 25206, 37755, 50338, 59015, 67925, 78799}));
}

TEST(ContentCuts, ShortFilesAndFixedPieces) {
  const ContentCutting cutting(4 << 10);
  EXPECT_EQ(FixCuts(cutting, {}, 1), std::vector<uint64_t>{1});
  EXPECT_EQ(FixCuts(cutting, {}, 1024), std::vector<uint64_t>{1024});
  // With no candidates the maximum, four times 4096, forces each cut; the last chunk has the
  // remaining 7232 bytes.
  EXPECT_EQ(FixCuts(cutting, {}, 40000), (std::vector<uint64_t>{16384, 32768, 40000}));
  EXPECT_EQ(FixedCuts(1024, 0), std::vector<uint64_t>{});
  // An exact multiple must not end in an empty chunk.
  EXPECT_EQ(FixedCuts(1024, 1024), std::vector<uint64_t>{1024});
  EXPECT_EQ(FixedCuts(1024, 2049), (std::vector<uint64_t>{1024, 2048, 2049}));
}
