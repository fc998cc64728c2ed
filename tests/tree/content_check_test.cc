// The contents check of files that change after their path was looked at: what the open
// handle shows decides, never the path seen before.
#include "tree/content_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/native_text.h"
#include "support/depot_builder.h"
#include "support/files.h"
#include "support/manifest_builder.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"
#include "tree/entry_checks.h"

namespace {

namespace fs = std::filesystem;

// Each case starts from a depot whose one file matches its manifest entry, lets CheckEntryPath
// accept the path, and only then changes the disk. CheckContents therefore runs after that verdict
// has gone out of date and must report the problem from what it opens.
TEST(ContentCheckTest, WhatIsOpenedDecidesNotWhatWasSeen) {
  struct Case {
    const char* what;
    bool posix_only;
    std::function<void(const std::string& depot, const std::string& outside)> change;
    ProblemKind kind;
    uint64_t found_size;  // Size
  };
  const Case cases[] = {
      {"a file swapped for a named pipe opens without waiting and is not a file", true,
       [](const std::string& d, const std::string&) {
         // The name must be free before the pipe can take it. Nothing opens this pipe for writing,
         // so a plain blocking open for reading would wait forever and hang the test.
         fs::remove(d + "/sub/file");
         ASSERT_TRUE(MakeNamedPipe(d + "/sub/file"));
       },
       ProblemKind::NotAFile, 0},
      {"a file swapped for a folder", false,
       [](const std::string& d, const std::string&) {
         fs::remove(d + "/sub/file");
         fs::create_directory(d + "/sub/file");
       },
       ProblemKind::NotAFile, 0},
      {"a file that grew", false,
       [](const std::string& d, const std::string&) {
         // The first 5000 bytes stay as they were, so only the length, 5000 + 4, gives the change
         // away.
         WriteFileBytes(d + "/sub/file", PatternBytes(5000, 3) + "more");
       },
       ProblemKind::Size, 5004},
      {"a folder on the way swapped for a link that leads out", true,
       [](const std::string& d, const std::string& outside) {
         // Moving the folder keeps the file's bytes and size intact behind the link, so only its
         // place outside the root is left to report.
         fs::rename(d + "/sub", outside);
         fs::create_directory_symlink(outside, d + "/sub");
       },
       ProblemKind::Outside, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.posix_only && !PosixSystem) continue;  // no named pipes or links to make on Windows
    const TempDir dir;
    const std::string depot = dir.File("depot");
    fs::create_directories(depot + "/sub");
    WriteFileBytes(depot + "/sub/file", PatternBytes(5000, 3));
    ContentManifestPayload payload;
    AddFileOf(payload, "sub/file", PatternBytes(5000, 3), 1024);
    const BeneathRoot root(NativeFromBytes(depot).c_str(), depot);
    BeneathLookup lookup(root, LinkRule::Inside);
    const EntryCheck check = CheckEntryPath(payload.mappings(0), 0, lookup);
    // The entry must pass while the file is untouched, or the problem found later would not show
    // that the change caused it.
    ASSERT_FALSE(check.problem);
    ASSERT_TRUE(check.check_contents);
    c.change(depot, dir.File("elsewhere"));
    ProgressMeter progress(false, 0);
    const ContentResults results = CheckContents(payload, {0}, root, LinkRule::Inside, progress);
    // Fatal, since the next lines index problems[0].
    ASSERT_EQ(results.problems.size(), 1u);
    EXPECT_EQ(results.problems[0].kind, c.kind);
    EXPECT_EQ(results.problems[0].found_size, c.found_size);
    EXPECT_EQ(results.bytes_checked, 0u);  // found at the open, before a byte is read
  }
}

}  // namespace
