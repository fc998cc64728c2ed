// The manual pages as installed: each footer gives the program's name and the one version of
// the package, the one that --version prints (the build fills it in from the project's
// version), and each page's SEE ALSO names every other program of the package.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/build_locations.h"
#include "support/manifest_builder.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;

// The programs with a page in man/, by name.
std::vector<std::string> PagedPrograms() {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(SourceTreePath("man")))
    if (item.path().extension() == ".1") names.push_back(item.path().stem().string());
  return names;
}

std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

TEST(ManualPages, FooterGivesTheVersionThatTheProgramsPrint) {
  // manifest-dump takes no option; the others print "NAME VERSION".
  const RunResult run = RunBuiltProgram("manifest-verify", {"--version"});
  ASSERT_EQ(run.exit_status, 0);
  const std::string printed = WithoutCarriageReturns(run.out);
  const std::string version = printed.substr(printed.find(' ') + 1);
  for (const std::string& name : PagedPrograms()) {
    SCOPED_TRACE(name);
    const std::string page = ReadFileBytes(ProgramExecutable(name).parent_path() / "man" / (name + ".1"));
    EXPECT_EQ(page.find('@'), std::string::npos) << "a placeholder the build left";
    if (name != "manifest-dump") {
      const RunResult own = RunBuiltProgram(name, {"--version"});
      EXPECT_EQ(WithoutCarriageReturns(own.out), name + " " + version);
    }
    // .TH NAME 1 "DATE" "SOURCE" "MANUAL": the fourth field is the program and its version.
    const std::string title = page.substr(0, page.find('\n'));
    size_t quote = 0;
    for (int i = 0; i < 3; ++i) quote = title.find('"', quote) + 1;
    const std::string source = title.substr(quote, title.find('"', quote) - quote);
    EXPECT_EQ(source + "\n", name + " " + version);
  }
}

TEST(ManualPages, SeeAlsoNamesEveryOtherProgram) {
  const std::vector<std::string> programs = PagedPrograms();
  for (const std::string& name : programs) {
    SCOPED_TRACE(name);
    const std::string page = ReadFileBytes(SourceTreePath("man/" + name + ".1"));
    const size_t see_also = page.find("\n.SH SEE ALSO\n");
    ASSERT_NE(see_also, std::string::npos);
    const std::string section = page.substr(see_also, page.find("\n.SH ", see_also + 1) - see_also);
    for (const std::string& other : programs) {
      if (other != name) {
        EXPECT_NE(section.find(".BR " + other + " (1)"), std::string::npos) << other;
      }
    }
  }
}

}  // namespace
