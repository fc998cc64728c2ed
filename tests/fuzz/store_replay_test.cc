// Replays inputs of the store target in the ordinary test build: the saved findings of past
// fuzzing, and the seed corpus the fuzzer starts from.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/saved_inputs.h"
#include "store_one_input.h"
#include "store_seed_corpus.h"

namespace {

StoreOutcome RunExactly(const std::string& bytes) { return RunOnExactCopy(bytes, RunStoreInput); }

TEST(StoreReplayTest, SavedFindingsRunCleanly) {
  ForEachSavedInput("tests/data/store-fuzz-regressions", [](const std::string& bytes) { RunExactly(bytes); });
}

// A seed that stops passing the check (or starts) after a change would take the fuzzer's
// start away from the case it was made for.
TEST(StoreReplayTest, SeedsPassOrFailTheCheckAsMade) {
  for (const Seed& seed : StoreSeedCorpus()) {
    SCOPED_TRACE(seed.name);
    EXPECT_EQ(RunExactly(seed.bytes), seed.parses ? StoreOutcome::Intact : StoreOutcome::Refused);
  }
}

}  // namespace
