// A build without libcurl (the Windows cross build) refuses manifests and stores given as
// URLs with one clear error line, exit status 2, and touches nothing.
#include <gtest/gtest.h>

#include <string>

#include "messages/messages.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"

namespace {

TEST(UrlsRefusedTest, AManifestOrAStoreGivenAsAUrlIsAClearError) {
  TempDir dir;
  const std::string url = "http://127.0.0.1:9/depot/v1.manifest";
  const std::string line = StandardOutputText(std::string(": [std::runtime_error]: ") + UrlsUnsupportedMessage + "\n");
  RunResult run = RunBuiltProgram("manifest-verify", {"--no-progress", "https://user:secret@127.0.0.1:9/v1.manifest", dir.path});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "https://127.0.0.1:9/v1.manifest" + line);
  run = RunBuiltProgram("manifest-diff", {url, url});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, url + line + url + line);
  run = RunBuiltProgram("manifest-update", {"--no-progress", url, dir.File("folder")});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, url + line);
  EXPECT_FALSE(PathExists(dir.File("folder")));
  const std::string store = "http://user:secret@127.0.0.1:9/store";
  run = RunBuiltProgram("manifest-update", {"--no-progress", "--store", store, dir.File("none.manifest"), dir.File("folder")});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, "http://127.0.0.1:9/store" + line);
  EXPECT_FALSE(PathExists(dir.File("folder")));
}

}  // namespace
