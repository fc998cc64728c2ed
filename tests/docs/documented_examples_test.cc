// Runs every example of output in README.md and the manual pages and compares what the built
// programs print with what the page shows. See documented_examples.h for how pages mark them.
#include "docs/documented_examples.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/build_locations.h"
#include "support/expect_error.h"
#include "support/files.h"
#include "support/manifest_builder.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"
#include "support/sample_key.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The pages with examples, each read when its test runs, so an edited page needs no rebuild.
const char* const Documents[] = {"README.md", "man/manifest-dump.1", "man/manifest-verify.1",
                                 "man/manifest-diff.1", "man/manifest-build.1", "man/manifest-update.1",
                                 "man/manifest-store.1"};

// Makes in `folder` what the examples of a page name: a copy of samples/ (the sample
// manifests and the depot folders of the walkthrough, as a clone of the sources holds them)
// and, with `orvex_folder`, the folder orvex/ of the manual pages' examples: the sample laid
// out as it lists it, each file of its stored size and all zero bytes (so no chunk matches),
// but bin/orvex-launcher is 12 bytes long, tools/legacy.bin is not there, and a saved game
// lies beside what the sample lists.
void MakeExampleFolder(const fs::path& folder, bool orvex_folder) {
  const fs::path samples = SourceTreePath("samples");
  fs::create_directories(folder / "samples");
  for (auto item = fs::recursive_directory_iterator(samples); item != fs::recursive_directory_iterator(); ++item) {
    const fs::path copy = folder / "samples" / item->path().lexically_relative(samples);
    if (item->is_directory())
      fs::create_directories(copy);
    else if (item->path().extension() != ".log")  // a report that a run of manifest-dump left there
      fs::copy_file(item->path(), copy);  // with its permissions
  }
  if (!orvex_folder) return;

  const fs::path orvex = folder / "orvex";
  ContentManifestPayload payload;
  ContentManifestMetadata metadata;
  SampleManifestMessages(payload, metadata);
  for (const auto& entry : payload.mappings()) {
    const fs::path path = orvex / entry.filename();
    if (entry.flags() & 0x40) {
      fs::create_directories(path);
      continue;
    }
    if (entry.filename() == "tools/legacy.bin") continue;
    fs::create_directories(path.parent_path());
    if (entry.filename() == "bin/orvex-launcher")
      WriteFileBytes(path, "not the one\n");
    else if (!MakeSparseFile(path.string(), entry.size()))
      throw std::runtime_error("the file system holds no file of " + std::to_string(entry.size()) + " bytes");
  }
  fs::create_directories(orvex / "saves");
  WriteFileBytes(orvex / "saves/slot1.dat", "slot 1\n");
}

// Sets the process's current folder for as long as it lives; the programs it starts inherit it.
struct CurrentFolder {
  explicit CurrentFolder(const fs::path& folder) : saved(fs::current_path()) { fs::current_path(folder); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;
  ~CurrentFolder() { fs::current_path(saved); }
  fs::path saved;
};

// What a user sees of a run in a terminal, with LF line ends: standard output, then standard
// error (each example prints to one of them only), or the file that `cat` shows.
std::string Shown(const std::vector<std::string>& words) {
  std::string shown;
  if (words[0] == "cat") {
    shown = ReadFileBytes(words.at(1));
  } else {
    const std::vector<std::string> args(words.begin() + 1, words.end());
    const RunResult run = RunBuiltProgram(words[0], args);
    shown = run.out + run.err;
  }
  std::string lf;
  for (size_t i = 0; i < shown.size(); ++i)
    if (!(shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n')) lf += shown[i];
  return lf;
}

bool IsJsonRun(const std::vector<std::string>& words) {
  return std::find(words.begin(), words.end(), "--json") != words.end();
}

// A JSON object as a page shows it: one member to a line.
std::string Wrapped(const Json& json) {
  if (!json.is_object()) return json.dump() + "\n";
  std::string text = "{";
  for (auto member = json.begin(); member != json.end(); ++member)
    text += (member == json.begin() ? "" : ",\n ") + Json(member.key()).dump() + ":" + member.value().dump();
  return text + "}\n";
}

// What the example's commands print when run in `folder`, and whether the page shows it.
struct Outcome {
  std::vector<Command> printed;
  bool same = true;
};

Outcome RunExample(const Example& example, const fs::path& folder) {
  const CurrentFolder here(folder);
  Outcome outcome;
  for (const Command& command : example.commands) {
    const std::string shown = Shown(command.words);
    if (IsJsonRun(command.words)) {
      // The page may wrap the one line of JSON; members and their order must be the same.
      const Json expected = Json::parse(command.output, nullptr, false);
      const Json actual = Json::parse(shown, nullptr, false);
      if (expected.is_discarded() || actual.is_discarded() || expected != actual) outcome.same = false;
      outcome.printed.push_back({command.words, actual.is_discarded() ? shown : Wrapped(actual)});
      continue;
    }
    if (shown != command.output) outcome.same = false;
    outcome.printed.push_back({command.words, shown});
  }
  return outcome;
}

class DocumentedExamples : public testing::TestWithParam<const char*> {};

// Every marked example of the page, run from a folder made by MakeExampleFolder, as the
// page's commands name it: an example and those that continue it in one folder, each other
// in a fresh one, so that none sees what another wrote. The README's examples get samples/
// alone, what a reader has in a clone of the sources, so that each runs there as written.
// With the environment variable MANIFEST_DUMP_UPDATE_EXAMPLES=1 the blocks that differ are
// rewritten in the page, as the programs print them (the test still fails, once).
TEST_P(DocumentedExamples, PrintWhatThePageShows) {
  SKIP_UNLESS_SAMPLE_KEY();
  const std::string document = GetParam();
  const fs::path page = SourceTreePath(document);
  std::string text = ReadFileBytes(page);
  const std::vector<Example> examples = ExtractExamples(document, text);
  ASSERT_FALSE(examples.empty()) << document << " marks no example";
  const bool markdown = fs::path(document).extension() == ".md";
  std::vector<std::optional<Outcome>> outcomes(examples.size());
  size_t run = 0;
  for (size_t first = 0, end = 0; first < examples.size(); first = end) {
    if (examples[first].script) {
      // Its commands are those of the run of examples after it, which starts a run of its own.
      end = first + 1;
      Outcome& outcome = outcomes[first].emplace();
      for (size_t next = end; next < examples.size() && (next == end || examples[next].continued); ++next)
        for (const Command& command : examples[next].commands) outcome.printed.push_back({command.words, ""});
      std::vector<std::vector<std::string>> shown, expected;
      for (const Command& command : examples[first].commands) shown.push_back(command.words);
      for (const Command& command : outcome.printed) expected.push_back(command.words);
      outcome.same = shown == expected;
      continue;
    }
    for (end = first + 1; end < examples.size() && examples[end].continued;) ++end;
    const bool linux_only =
        std::any_of(examples.begin() + first, examples.begin() + end, [](const Example& e) { return e.linux_only; });
    if (linux_only && !PosixSystem) {
      std::cout << document << ":" << examples[first].line
                << ": skipped: it shows the C library's error texts, which Windows words otherwise\n";
      continue;
    }
    TempDir dir;
    MakeExampleFolder(dir.path, !markdown);
    for (size_t i = first; i < end; ++i, ++run) outcomes[i] = RunExample(examples[i], dir.path);
  }
  const char* update = std::getenv("MANIFEST_DUMP_UPDATE_EXAMPLES");
  bool rewritten = false;
  // From the last, so that the line numbers of those before stay right when a block is rewritten.
  for (size_t i = examples.size(); i-- > 0;) {
    if (!outcomes[i] || outcomes[i]->same) continue;
    const Example& example = examples[i];
    const std::string block = example.script ? FormatScript(example.document, outcomes[i]->printed)
                                             : FormatExample(example.document, outcomes[i]->printed);
    ADD_FAILURE() << example.document << ":" << example.line
                  << (example.script ? ": the script differs from the commands of the examples after it:\n"
                                     : ": the programs print otherwise; the block as they print it:\n")
                  << block;
    if (update && std::string(update) == "1") {
      text = ReplaceLines(text, example.opening, example.closing, block);
      rewritten = true;
    }
  }
  if (rewritten) WriteFileBytes(page, text);
  if (run == 0) GTEST_SKIP() << "every example of " << document << " shows Linux's error texts";
}

std::string TestName(const testing::TestParamInfo<const char*>& info) {
  std::string name = fs::path(info.param).filename().string();
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Pages, DocumentedExamples, testing::ValuesIn(Documents), TestName);

// The markers' grammar, on pages made here: what a page shows is taken exactly, and a marked
// block that is not one is an error rather than an example passed over.
TEST(ExtractExamples, ReadsMarkdownAndRoffBlocks) {
  const std::vector<Example> markdown = ExtractExamples(
      "README.md",
      "text\n<!-- example -->\n```text\n$ manifest-diff a  b\n+ x\n\n$ cat f\n```\n<!-- example linux -->\n"
      "```text\n$ manifest-dump c\n```\n<!-- example continued -->\n```text\n$ cat c.log\n```\n"
      "<!-- example script -->\n```sh\nmanifest-dump d\ncat d.log\n```\n<!-- example -->\n```text\n$ cat x\n```\n");
  ASSERT_EQ(markdown.size(), 5u);
  EXPECT_EQ(markdown[0].line, 2u);
  EXPECT_FALSE(markdown[0].linux_only);
  ASSERT_EQ(markdown[0].commands.size(), 2u);
  EXPECT_EQ(markdown[0].commands[0].words, (std::vector<std::string>{"manifest-diff", "a", "b"}));
  EXPECT_EQ(markdown[0].commands[0].output, "+ x\n\n");
  EXPECT_EQ(markdown[0].commands[1].output, "");
  EXPECT_TRUE(markdown[1].linux_only);
  EXPECT_FALSE(markdown[1].continued);
  EXPECT_TRUE(markdown[2].continued);
  EXPECT_FALSE(markdown[2].linux_only);
  EXPECT_TRUE(markdown[3].script);
  ASSERT_EQ(markdown[3].commands.size(), 2u);
  EXPECT_EQ(markdown[3].commands[1].words, (std::vector<std::string>{"cat", "d.log"}));
  EXPECT_EQ(markdown[3].commands[1].output, "");
  EXPECT_EQ(FormatScript("README.md", markdown[3].commands), "```sh\nmanifest-dump d\ncat d.log\n```\n");

  const std::vector<Example> roff = ExtractExamples(
      "man/x.1", ".SH X\n.\\\" example\n.RS\n.nf\n$ manifest\\-verify \\-\\-json m d\n{\"a\\e\\(dq\": 1}\n"
                 "\\&.dot\n.fi\n.RE\n");
  ASSERT_EQ(roff.size(), 1u);
  ASSERT_EQ(roff[0].commands.size(), 1u);
  EXPECT_EQ(roff[0].commands[0].words, (std::vector<std::string>{"manifest-verify", "--json", "m", "d"}));
  EXPECT_EQ(roff[0].commands[0].output, "{\"a\\\"\": 1}\n.dot\n");
  EXPECT_EQ(FormatExample("man/x.1", roff[0].commands),
            ".nf\n$ manifest\\-verify \\-\\-json m d\n{\"a\\e\"\": 1}\n\\&.dot\n.fi\n");
  EXPECT_EQ(roff[0].opening, 4u);
  EXPECT_EQ(roff[0].closing, 8u);
  EXPECT_EQ(ReplaceLines("1\n2\n3\n4\n", 2, 3, "a\nb\nc\n"), "1\na\nb\nc\n4\n");
  EXPECT_EQ(ReplaceLines("1\n2", 2, 2, "b\n"), "1\nb\n");
}

TEST(ExtractExamples, RefusesWhatItCannotRunAsShown) {
  const struct {
    const char* document;
    const char* text;
    const char* error;
  } cases[] = {
      {"README.md", "<!-- example -->\ntext\n", "README.md:1: a marked example must be followed by a ``` block"},
      {"README.md", "<!-- example -->\n```text\n$ cat f\n", "README.md:1: the example's block does not end"},
      {"README.md", "<!-- example -->\n```text\nno command\n```\n",
       "README.md:3: an example's block starts with a \"$ \" command line"},
      {"README.md", "<!-- example -->\n```text\n$ ls -l\n```\n",
       "README.md:3: \"ls\" is not a program an example may run"},
      {"README.md", "<!-- example -->\n```text\n$ manifest-diff a b | head\n```\n",
       "README.md:3: shell syntax cannot run on every platform: manifest-diff a b | head"},
      {"README.md", "<!-- example: later -->\n```text\n```\n", "README.md:1: unknown marker: <!-- example: later -->"},
      {"README.md", "<!-- example continued -->\n```text\n$ cat f\n```\n",
       "README.md:1: the page's first example continues none"},
      {"README.md", "<!-- example script -->\n```sh\ncat f\n```\n", "README.md:1: no example follows the script"},
      {"README.md", "<!-- example -->\n```text\n$ cat f\n```\n<!-- example script -->\n```sh\ncat f\n```\n"
                    "<!-- example continued -->\n```text\n$ cat f\n```\n",
       "README.md:9: the example after a script must start a run of its own"},
      {"README.md", "<!-- example script -->\n```sh\ncat f | head\n```\n",
       "README.md:3: shell syntax cannot run on every platform: cat f | head"},
      {"man/x.1", ".\\\" example\ntext\n.nf\n", "man/x.1:1: a marked example must be followed by a .nf block"},
      {"man/x.1", ".\\\" example\n.nf\n$ cat \\fBf\\fR\n.fi\n", "man/x.1:3: an escape that examples do not use: \\f"},
      {"man/x.1", ".\\\" example\n.nf\n$ cat f\n.br\n.fi\n", "man/x.1:4: a request inside an example's block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ExpectError([&] { ExtractExamples(c.document, c.text); }, typeid(std::runtime_error), c.error);
  }
}

}  // namespace
