#include "tree/entry_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct NameCase {
  std::string name;
  std::string joined;   // the components joined with '/'; empty when unsafe
  bool windows_safe;    // the verdict under Windows' rules
};

TEST(EntryNameTest, SeparatorsAndUnsafeNames) {
  const std::vector<NameCase> cases = {
      {"a", "a", true},
      {"bin/tool", "bin/tool", true},
      {"bin\\tool", "bin/tool", true},
      {"a/b\\c", "a/b/c", true},
      {"a/", "a", true},             // one trailing separator is ignored
      {"a\\", "a", true},
      {"...", "...", true},          // only "." and ".." are special
      {"a.b/..c", "a.b/..c", true},
      {"", "", false},
      {"/", "", false},
      {"/etc/passwd", "", false},
      {"\\a", "", false},
      {"a//b", "", false},
      {"a//", "", false},            // a second trailing separator leaves an empty component
      {".", "", false},
      {"..", "", false},
      {"a/../b", "", false},
      {"a\\..", "", false},
      {"./a", "", false},
      {"c:a", "", false},
      {"a/b:stream", "", false},
      {std::string("a\0b", 3), "", false},
      {"m\xff", "m\xff", false},      // not UTF-8: a name Windows cannot have
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", true},
      {"CON", "CON", false},         // Windows' devices, in any folder, case and extension
      {"a/nul.txt", "a/nul.txt", false},
      {"Com1", "Com1", false},
      {"lpt9.log", "lpt9.log", false},
      {"aux .x", "aux .x", false},
      {"com0", "com0", true},
      {"console", "console", true},
      {"coma1", "coma1", true},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const EntryPath path = ParseEntryName(c.name, false);
    EXPECT_EQ(path.safe, !c.joined.empty());
    EXPECT_EQ(path.Joined(), c.joined);
    EXPECT_EQ(ParseEntryName(c.name, true).safe, c.windows_safe);
  }
}

}  // namespace
