// Replays inputs of the key target in the ordinary test build: the saved findings of past
// fuzzing, and the seed corpus the fuzzer starts from.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/saved_inputs.h"
#include "key_one_input.h"
#include "key_seed_corpus.h"

namespace {

KeyOutcome RunExactly(const std::string& bytes) { return RunOnExactCopy(bytes, RunKeyInput); }

TEST(KeyReplayTest, SavedFindingsRunCleanly) {
  // The run aborts on a broken promise of the readers; coming back is the test.
  ForEachSavedInput("tests/data/key-fuzz-regressions", [](const std::string& bytes) { RunExactly(bytes); });
}

// Each form the readers take is taken by the reader it is for alone, and each near miss by
// neither: a seed that changes sides would take the fuzzer's start away from its case.
TEST(KeyReplayTest, SeedsAreReadAsMade) {
  for (const KeySeed& seed : KeySeedCorpus()) {
    SCOPED_TRACE(seed.name);
    const KeyOutcome outcome = RunExactly(seed.bytes);
    EXPECT_EQ(outcome.signing_key, seed.signing_key);
    EXPECT_EQ(outcome.public_key, seed.public_key);
  }
}

}  // namespace
