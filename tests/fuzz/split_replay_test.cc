// Replays inputs of the split target in the ordinary test build, on its threads there: the
// saved findings of past fuzzing, and the seed corpus the fuzzer starts from.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/saved_inputs.h"
#include "split_one_input.h"
#include "split_seed_corpus.h"

namespace {

SplitOutcome RunExactly(const std::string& bytes) { return RunOnExactCopy(bytes, RunSplitInput); }

TEST(SplitReplayTest, SavedFindingsRunCleanly) {
  // The run aborts when the ranges and the one parse disagree; coming back is the test.
  ForEachSavedInput("tests/data/split-fuzz-regressions", [](const std::string& bytes) { RunExactly(bytes); });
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
