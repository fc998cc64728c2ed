// A manifest given as a URL where no server listens is an error like a missing file, on every
// build: one line that names the URL without its password, exit status 2, nothing touched.
#include <gtest/gtest.h>

#include <string>

#include "support/platform_expectations.h"
#include "support/run_tool.h"

namespace {

TEST(UrlsRefusedTest, AManifestUrlWithNoServerIsAClearError) {
  TempDir dir;
  // Port 9 (discard) of the loopback: nothing listens there, the connection is refused.
  const std::string url = "http://127.0.0.1:9/depot/v1.manifest";
  const std::string prefix = ": [std::runtime_error]: ";
  const auto expect_one_line = [&](const RunResult& run, const std::string& shown) {
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(shown + prefix, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.err.find("secret"), std::string::npos) << run.err;
  };
  expect_one_line(RunBuiltProgram("manifest-verify", {"--no-progress", "--retries", "0",
                                                      "https://user:secret@127.0.0.1:9/v1.manifest", dir.path}),
                  "https://127.0.0.1:9/v1.manifest");
  RunResult run = RunBuiltProgram("manifest-diff", {"--retries", "0", url, dir.File("none.manifest")});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err.rfind(url + prefix, 0), 0u) << run.err;
  expect_one_line(RunBuiltProgram("manifest-update", {"--no-progress", "--retries", "0", url, dir.File("folder")}), url);
  EXPECT_FALSE(PathExists(dir.File("folder")));
}

}  // namespace
