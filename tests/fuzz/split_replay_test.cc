// Replays inputs of the split target in the ordinary test build, on its threads there: the
// saved findings of past fuzzing, and the seed corpus the fuzzer starts from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "split_one_input.h"
#include "split_seed_corpus.h"
#include "support/build_locations.h"
#include "support/manifest_builder.h"

namespace {

// Runs `bytes` from a heap block of exactly their size, so that a sanitizer build reports
// any read past the end of the body.
SplitOutcome RunExactly(const std::string& bytes) {
  const auto copy = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  return RunSplitInput(copy.get(), bytes.size());
}

TEST(SplitReplayTest, SavedFindingsRunCleanly) {
  const std::filesystem::path folder = SourceTreePath("tests/data/split-fuzz-regressions");
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    SCOPED_TRACE(entry.path().filename().string());
    // The run aborts when the ranges and the one parse disagree; coming back is the test.
    RunExactly(ReadFileBytes(entry.path()));
  }
}

// A seed whose body stops decoding (or starts) after a change to the builder or the seeds
// would quietly take the fuzzer's start away from the case it was made for.
TEST(SplitReplayTest, SeedsDecodeOrFailAsMade) {
  for (const Seed& seed : SplitSeedCorpus()) {
    SCOPED_TRACE(seed.name);
    EXPECT_EQ(RunExactly(seed.bytes), seed.parses ? SplitOutcome::Decoded : SplitOutcome::Undecodable);
  }
}

}  // namespace
