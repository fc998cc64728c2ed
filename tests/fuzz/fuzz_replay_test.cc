// Replays inputs through the fuzz target's one-input run in the ordinary test build: the
// saved findings of past fuzzing, and the seed corpus the fuzzer starts from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_one_input.h"
#include "seed_corpus.h"
#include "support/build_locations.h"
#include "support/manifest_builder.h"
#include "support/sample_key.h"

namespace {

// Runs `bytes` from a heap block of exactly their size, so that a sanitizer build reports
// any read past the end of the file.
OneInputResult RunExactly(const std::string& bytes) {
  const auto copy = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  return RunOneInput(copy.get(), bytes.size());
}

TEST(FuzzReplayTest, SavedFindingsRunCleanly) {
  const std::filesystem::path folder = SourceTreePath("tests/data/fuzz-regressions");
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    SCOPED_TRACE(entry.path().filename().string());
    // The run aborts on a broken promise and the sanitizer build stops on a memory error;
    // coming back is the test.
    RunExactly(ReadFileBytes(entry.path()));
  }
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
