// The Linux resolver beneath a folder: openat2 and the walk that stands in for it where the
// kernel has no openat2 give the same answers, link by link.
#include "platform/linux/open_beneath.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/manifest_builder.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;

// Builds one tree of links and opens each path twice, once per resolver, against the same expected
// result, so a difference between the two fails on the side that strays.
TEST(OpenBeneathTest, TheWalkAndOpenat2AgreeOnEveryLink) {
  const TempDir dir;
  const std::string root = dir.File("root");
  fs::create_directories(root + "/a/b");
  WriteFileBytes(root + "/a/b/file", "inside");
  // This file lies beside root, not in it. Its text is one byte longer than "inside", so reading
  // it by mistake fails the length check as well as the comparison.
  WriteFileBytes(dir.File("secret"), "outside");
  fs::create_symlink("b/file", root + "/a/to-file");
  fs::create_symlink("../a/b", root + "/a/up-and-down");
  fs::create_symlink("..", root + "/a/parent");
  // From root/a this climbs to the parent of root. The case that comes back down through it names
  // a file inside, yet must fail with EXDEV, because the path left the folder on its way.
  fs::create_symlink("../..", root + "/a/above");
  fs::create_symlink("../secret", root + "/out");
  fs::create_symlink(dir.File("secret"), root + "/absolute");
  fs::create_symlink("loop", root + "/loop");
  fs::create_symlink("a/", root + "/to-a");
  struct Case {
    const char* path;
    LinkRule rule;
    bool follow_last;
    int result;  // 0: opens, else -errno
    bool outside;
  };
  const Case cases[] = {
      {"a/b/file", LinkRule::Inside, true, 0, false},
      {"a/to-file", LinkRule::Inside, true, 0, false},
      {"a/up-and-down/file", LinkRule::Inside, true, 0, false},
      {"a/parent/a/b/file", LinkRule::Inside, true, 0, false},
      {"to-a/b/file", LinkRule::Inside, true, 0, false},
      {"a/above/root/a/b/file", LinkRule::Inside, true, -EXDEV, true},
      {"out", LinkRule::Inside, true, -EXDEV, true},
      {"absolute", LinkRule::Inside, true, -EXDEV, true},
      {"a/missing", LinkRule::Inside, true, -ENOENT, false},
      {"a/b/file/x", LinkRule::Inside, true, -ENOTDIR, false},
      {"loop", LinkRule::Inside, true, -ELOOP, false},
      {"out", LinkRule::Inside, false, -ELOOP, false},  // the link itself, not opened for reading
      {"a/to-file", LinkRule::Refuse, true, -ELOOP, false},
      {"to-a/b/file", LinkRule::Refuse, true, -ELOOP, false},
      {"a/b/file", LinkRule::Refuse, true, 0, false},
  };
  const int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (const bool walk : {false, true}) {
      SCOPED_TRACE(walk ? "walk" : "openat2");
      // Reset for each resolver, so that a value set by the first cannot pass for an answer of the
      // second.
      bool outside = false;
      const int flags = O_RDONLY | O_NONBLOCK;
      const int fd = walk ? OpenBeneathByWalk(folder, c.path, flags, c.rule, c.follow_last, outside)
                          : OpenBeneath(folder, c.path, flags, c.rule, c.follow_last, outside);
      EXPECT_EQ(outside, c.outside);
      if (c.result != 0) {
        // Failure comes back as the negative error code itself, not as -1 with errno set.
        EXPECT_EQ(fd, c.result);
        continue;
      }
      ASSERT_GE(fd, 0);
      // Zero-filled and longer than the six bytes read, so the text is terminated for the string
      // comparison.
      char bytes[16] = {};
      EXPECT_EQ(read(fd, bytes, sizeof bytes), 6);
      EXPECT_STREQ(bytes, "inside");
      close(fd);
    }
  }
  close(folder);
}

}  // namespace
