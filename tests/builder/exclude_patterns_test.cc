/*
 * Checks exclude patterns in three steps: single globs against names, parsed patterns against
 * files and folders, and patterns that parsing must refuse.
 */
#include "builder/exclude_patterns.h"

#include <gtest/gtest.h>

#include "support/expect_error.h"

// The glob's rules, case by case, beside the table of patterns against a folder that the
// end-to-end tests run.
TEST(ExcludePatterns, GlobsMatchWholeStoredNames) {
  const struct {
    const char* glob;
    const char* name;
    bool matches;
  } cases[] = {
      {"a.log", "a.log", true},          {"a.log", "x/a.log", false},     {"*.log", "x/a.log", false},
      {"*", "", true},                   {"*", "a/b", false},             {"x/*", "x/", true},
      {"?", "\xc3\xa9", true},           {"??", "\xc3\xa9", false},       {"?", "/", false},
      {"?", "\xff", true},               {"a?c", "abc", true},            {"a?c", "a/c", false},
      {"**", "a/b/c", true},             {"**/c", "c", true},             {"**/c", "a/b/c", true},
      {"**/c", "ac", false},             {"a/**/c", "a/c", true},         {"a/**/c", "a/x/y/c", true},
      {"a/**/c", "ab/c", false},         {"a**c", "a/x/c", true},         {"a/**", "a", false},
      {"a/**", "a/b/c", true},           {"*a*b*c*", "xaybzc", true},     {"*a*b*c*", "xaybz", false},
      {"***", "a/b", true},              {"a*", "a/b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.glob) + " " + c.name);
    EXPECT_EQ(GlobMatches(c.glob, c.name), c.matches);
  }
  // The slash at the end limits "build/" to folders, which the last argument of IsExcluded tells.
  const std::vector<ExcludePattern> patterns = ParseExcludePatterns({"build/", "*.o"});
  EXPECT_TRUE(IsExcluded(patterns, "build", true));
  EXPECT_FALSE(IsExcluded(patterns, "build", false));  // a file named build
  EXPECT_TRUE(IsExcluded(patterns, "x.o", false));
  // Each is parsed alone, so each must raise by itself, with the pattern quoted as it was given.
  for (const char* bad : {"", "/", "/a"})
    ExpectError([&] { ParseExcludePatterns({bad}); }, typeid(std::invalid_argument),
                std::string("--exclude: a pattern matches stored names, which are not empty and do not start with "
                            "'/': \"") + bad + "\"");
}
