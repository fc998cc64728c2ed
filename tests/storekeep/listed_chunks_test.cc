// The kept chunks of a manifest, as prune and stats load them record by record: exactly the
// manifests that the full parse accepts, with its error line for the others, and the same
// chunks.
#include <gtest/gtest.h>

#include <string>

#include "cli/report_error.h"
#include "seed_corpus.h"
#include "storekeep/listed_chunks.h"
#include "support/manifest_builder.h"
#include "support/native_names.h"
#include "support/run_tool.h"
#include "support/sample_key.h"

namespace {

std::string Outcome(const std::function<void()>& load) {
  try {
    load();
  } catch (const std::exception& error) {
    return ErrorLine(error);
  }
  return "loaded";
}

TEST(ListedChunksTest, LoadsWhatTheParseAcceptsWithItsErrors) {
  const TempDir dir;
  const bool sample_key = BuiltWithSampleKey();
  for (const Seed& seed : SeedCorpus()) {
    if (seed.signed_with_sample_key && !sample_key) continue;
    SCOPED_TRACE(seed.name);
    const std::string path = dir.File("m");
    WriteFileBytes(path, seed.bytes);
    std::vector<ListedChunk> parsed, loaded;
    const std::string parse = Outcome([&] { parsed = DistinctChunksOf(*LoadManifest(Native(path).c_str())); });
    const std::string load = Outcome([&] { loaded = LoadDistinctChunks(path); });
    EXPECT_EQ(load, parse);
    ASSERT_EQ(loaded.size(), parsed.size());
    for (size_t i = 0; i < loaded.size(); ++i) {
      EXPECT_EQ(loaded[i].sha, parsed[i].sha);
      EXPECT_EQ(loaded[i].size, parsed[i].size);
    }
  }
}

}  // namespace
