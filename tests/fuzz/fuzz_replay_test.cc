// Replays inputs through the fuzz target's one-input run in the ordinary test build: the
// saved findings of past fuzzing, and the seed corpus the fuzzer starts from.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/saved_inputs.h"
#include "fuzz_one_input.h"
#include "seed_corpus.h"
#include "support/sample_key.h"

namespace {

OneInputResult RunExactly(const std::string& bytes) { return RunOnExactCopy(bytes, RunOneInput); }

TEST(FuzzReplayTest, SavedFindingsRunCleanly) {
  // The run aborts on a broken promise and the sanitizer build stops on a memory error;
  // coming back is the test.
  ForEachSavedInput("tests/data/fuzz-regressions", [](const std::string& bytes) { RunExactly(bytes); });
}

// A seed that stops parsing (or starts) after a change to the builder or the parser would
// quietly take the fuzzer's start away from the checks it was made to reach.
TEST(FuzzReplayTest, SeedsParseOrFailAsMade) {
  const bool sample_key = BuiltWithSampleKey();
  for (const Seed& seed : SeedCorpus()) {
    if (seed.signed_with_sample_key && !sample_key) continue;
    SCOPED_TRACE(seed.name);
    const OneInputResult result = RunExactly(seed.bytes);
    EXPECT_EQ(result.parsed, seed.parses) << result.error_line;
  }
}

}  // namespace
