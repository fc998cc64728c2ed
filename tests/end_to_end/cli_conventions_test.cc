// The command-line conventions of every program, as one table over the programs that CMake
// lists: --help and its first line, --version, bad usage (the fault, an unknown option named
// first, then the usage line), a result that cannot be written is trouble, a reader that has
// gone ends the run quietly; and their command lines hold the documented options alone,
// every other argument being a path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/build_locations.h"
#include "support/depot_builder.h"
#include "support/manifest_builder.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;

using Args = std::vector<std::string>;

// A bad command line, the first line of what it prints on standard error and, when not the
// row's command_usage, the usage line after it.
struct BadUsage {
  Args args;
  std::string fault;
  std::string usage = {};
};

// One program's row. manifest-dump takes no options (its one argument is the manifest, and
// its usage text is fixed): its row has no usage and its conventions are its own tests'.
struct ProgramRow {
  std::string name;
  std::string help_first_line;
  std::string usage;          // the usage line of --help; empty for manifest-dump
  Args command;               // what the common bad-usage cases start with: a subcommand, or nothing
  std::string command_usage;  // the usage line of that command
  Args positionals;           // the names of its positionals, as the usage line shows them
  Args values;                // a value for each positional, for the command lines below
  std::vector<Args> results;  // runs that print a result
  std::vector<BadUsage> bad;  // bad usage of this program's own options, beside the common cases
};

// A depot of two files, both intact in the folder beside its manifest, and a second manifest
// in which one of them changed: every run below has a result to print.
class CliConventionsTest : public testing::Test {
 protected:
  void SetUp() override {
    ContentManifestPayload payload;
    AddFileOf(payload, "a.txt", "alpha\n");
    AddFileOf(payload, "b.txt", "beta\n");
    fs::create_directory(dir_.File("depot"));
    fs::create_directory(dir_.File("store"));
    WriteFileBytes(dir_.File("depot/a.txt"), "alpha\n");
    WriteFileBytes(dir_.File("depot/b.txt"), "beta\n");
    WriteFileBytes(dir_.File("old"), UnsignedManifestOf(payload));
    payload.mutable_mappings(1)->set_flags(0x20);
    WriteFileBytes(dir_.File("new"), UnsignedManifestOf(payload));
  }

  std::vector<ProgramRow> Rows() const {
    const std::string old_path = dir_.File("old"), new_path = dir_.File("new"), depot = dir_.File("depot");
    const std::string built = dir_.File("built.manifest"), store = dir_.File("store");
    return {
        {"manifest-dump", "", "", {}, "", {}, {}, {}, {}},
        {"manifest-verify",
         "Check a folder against an Orvex depot manifest: every file's size and the SHA-1 of its chunks.",
         "Usage: manifest-verify [OPTIONS] MANIFEST FOLDER",
         {},
         "Usage: manifest-verify [OPTIONS] MANIFEST FOLDER",
         {"MANIFEST", "FOLDER"},
         {old_path, depot},
         {{old_path, depot}, {"--json", "--extra", old_path, depot}},
         {{{"--public-key", "k", "--follow", old_path, depot}, "unknown option --follow"}}},
        {"manifest-diff",
         "Compare two manifests of a depot: the entries added, removed and changed, and the chunks that an update "
         "from OLD to NEW fetches.",
         "Usage: manifest-diff [OPTIONS] OLD NEW",
         {},
         "Usage: manifest-diff [OPTIONS] OLD NEW",
         {"OLD", "NEW"},
         {old_path, new_path},
         {{old_path, new_path}, {"--json", old_path, new_path}},
         {{{"--public-key", "a", "b", "c", "d"}, "The following argument was not expected: d"}}},
        {"manifest-build",
         "Make an Orvex depot manifest of a folder: its entries, their chunks and, with --store, a store of the "
         "chunks, compressed.",
         "Usage: manifest-build [OPTIONS] FOLDER OUTPUT",
         {},
         "Usage: manifest-build [OPTIONS] FOLDER OUTPUT",
         {"FOLDER", "OUTPUT"},
         {depot, built},
         {{"--no-progress", depot, built}, {"--json", "--no-progress", depot, built}},
         {{{"--store", "s", "--stroe", depot, built}, "unknown option --stroe"}}},
        {"manifest-update",
         "Bring a folder to what an Orvex depot manifest lists, from the chunks it holds and from stores.",
         "Usage: manifest-update [OPTIONS] NEW FOLDER",
         {},
         "Usage: manifest-update [OPTIONS] NEW FOLDER",
         {"NEW", "FOLDER"},
         {new_path, depot},
         {{"--dry-run", old_path, depot}, {"--json", "--no-progress", new_path, depot}},
         {// One value each time an option appears: what follows is positionals.
          {{"--from", "a", "b", "c", "d"}, "The following argument was not expected: d"},
          {{"--from", "a", "--from", "b", "--store", "s", "--stroe", "x", "n", "f"}, "unknown option --stroe"}}},
        {"manifest-store",
         "Check a store of chunks, count what each release holds in it, and prune what no kept release needs.",
         "Usage: manifest-store [OPTIONS] SUBCOMMAND",
         {"check"},
         "Usage: manifest-store check [OPTIONS] STORE",
         {"STORE"},
         {store},
         {{"check", "--no-progress", store}, {"stats", "--json", store}, {"prune", "--keep", old_path, "--dry-run", store}},
         {{{}, "A subcommand is required", "Usage: manifest-store [OPTIONS] SUBCOMMAND"},
          {{"--stroe", "check", store}, "unknown option --stroe"},
          {{"prune", "--keep", "a", "b", "c"}, "The following argument was not expected: c",
           "Usage: manifest-store prune [OPTIONS] STORE"},
          {{"prune", store}, "--keep is required", "Usage: manifest-store prune [OPTIONS] STORE"}}},
    };
  }

  // The rows of the programs that take options.
  std::vector<ProgramRow> OptionRows() const {
    std::vector<ProgramRow> rows = Rows();
    std::erase_if(rows, [](const ProgramRow& row) { return row.usage.empty(); });
    return rows;
  }

  // The runs of every program that print something on standard output: its results, --help
  // and --version.
  std::vector<std::pair<std::string, Args>> PrintingRuns() const {
    std::vector<std::pair<std::string, Args>> runs;
    for (const ProgramRow& row : OptionRows()) {
      for (const Args& args : row.results) runs.emplace_back(row.name, args);
      runs.emplace_back(row.name, Args{"--help"});
      runs.emplace_back(row.name, Args{"--version"});
    }
    return runs;
  }

  TempDir dir_;
};

// A program added to CMake's list gets its row here, or this fails naming it.
TEST_F(CliConventionsTest, EveryProgramHasARow) {
  std::vector<std::string> names;
  for (const ProgramRow& row : Rows()) names.push_back(row.name);
  std::vector<std::string> built = BuiltPrograms();
  std::sort(names.begin(), names.end());
  std::sort(built.begin(), built.end());
  EXPECT_EQ(names, built);
}

TEST_F(CliConventionsTest, HelpAndVersion) {
  for (const ProgramRow& row : OptionRows()) {
    SCOPED_TRACE(row.name);
    const RunResult help = RunBuiltProgram(row.name, {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out.rfind(StandardOutputText(row.help_first_line + "\n" + row.usage + "\n"), 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const RunResult version = RunBuiltProgram(row.name, {"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, StandardOutputText(row.name + " 1.0.0\n"));
    EXPECT_EQ(version.err, "");
  }
}

// Status 2, nothing on standard output, and on standard error the fault, the usage line and
// the hint; nothing is written.
TEST_F(CliConventionsTest, BadUsageNamesTheFaultThenTheUsage) {
  for (const ProgramRow& row : OptionRows()) {
    // The command, then the arguments given; the values of the positionals, then more.
    const auto line = [&](Args before, const Args& after) {
      Args args = row.command;
      args.insert(args.end(), before.begin(), before.end());
      args.insert(args.end(), row.values.begin(), row.values.end());
      args.insert(args.end(), after.begin(), after.end());
      return args;
    };
    std::vector<BadUsage> cases = {
        {row.command, row.positionals[0] + " is required"},
        {line({}, {"extra"}), "The following argument was not expected: extra"},
        {line({"--no-such-option"}, {}), "unknown option --no-such-option"},
        {line({"--no-such-option=1"}, {}), "unknown option --no-such-option"},
        {line({}, {"--stroe"}), "unknown option --stroe"},
        {line({"-q"}, {}), "unknown option -q"},
    };
    if (row.positionals.size() > 1) {
      Args first_only = row.command;
      first_only.push_back(row.values[0]);
      cases.push_back({first_only, row.positionals[1] + " is required"});
    }
    cases.insert(cases.end(), row.bad.begin(), row.bad.end());
    for (const BadUsage& c : cases) {
      std::string line = row.name;
      for (const std::string& arg : c.args) line += " " + arg;
      SCOPED_TRACE(line);
      const RunResult run = RunBuiltProgram(row.name, c.args);
      EXPECT_EQ(run.exit_status, 2);
      EXPECT_EQ(run.out, "");
      const std::string& usage = c.usage.empty() ? row.command_usage : c.usage;
      EXPECT_EQ(run.err, StandardOutputText(c.fault + "\n" + usage + "\nRun with --help for more information.\n"));
    }
  }
  EXPECT_FALSE(PathExists(dir_.File("built.manifest")));
}

TEST_F(CliConventionsTest, AResultThatCannotBeWrittenIsTrouble) {
  if (!PosixSystem) GTEST_SKIP() << "needs /dev/full, which Windows lacks";
  for (const auto& [program, args] : PrintingRuns()) {
    SCOPED_TRACE(program + " " + args.front());
    const RunResult run = RunOutputTo(OutputSink::FullDevice, program, args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, "[std::system_error:system:" + std::to_string(ENOSPC) + "]: standard output: " +
                           SystemText(ENOSPC) + "\n");
  }
}

// By SIGPIPE where there is one, even when it was ignored; on Windows with status 2.
TEST_F(CliConventionsTest, AClosedPipeEndsTheRunQuietly) {
  for (const OutputSink sink : {OutputSink::ClosedPipe, OutputSink::ClosedPipeSignalIgnored}) {
    for (const auto& [program, args] : PrintingRuns()) {
      SCOPED_TRACE(program + " " + args.front() + (sink == OutputSink::ClosedPipe ? "" : ", SIGPIPE ignored"));
      const RunResult run = RunOutputTo(sink, program, args);
      if (PipeSignal != 0)
        EXPECT_EQ(run.signal, PipeSignal);
      else
        EXPECT_EQ(run.exit_status, 2);
      EXPECT_EQ(run.err, "");
    }
  }
}

// "/games/old.manifest" is a path from the root of the current drive on Windows, and "/json"
// a file there, never an option. The files are copied to a folder in the working folder, so
// that they are on the current drive. Wine takes such a path as one of the Unix file system,
// where its drive Z: shows the same files under the same names.
TEST_F(CliConventionsTest, ArgumentsFromTheRootAreAlwaysPaths) {
  struct HereFolder {
    explicit HereFolder(const fs::path& like) : path(fs::current_path() / like.filename()) {
      fs::create_directory(path);
    }
    ~HereFolder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
    fs::path path;
  } here(dir_.path);
  fs::copy(dir_.path, here.path, fs::copy_options::recursive);
  const auto rooted = [&](const std::string& name) {
    std::string path = "/";
    path += (here.path / name).relative_path().generic_string();
    return path;
  };
  const std::string old_path = rooted("old"), new_path = rooted("new"), depot = rooted("depot");
  ASSERT_EQ(old_path.substr(0, 1), "/");

  RunResult run = RunBuiltProgram("manifest-diff", {old_path, new_path});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, StandardOutputText("~ b.txt: flags +X\n"
                                        "2 entries in OLD, 2 in NEW: 0 added, 0 removed, 1 changed, 1 unchanged\n"
                                        "update: 0 chunks to fetch, 0 bytes (0 B), 0 bytes (0 B) compressed; "
                                        "2 chunks reused\n"));
  EXPECT_EQ(run.err, "");

  run = RunBuiltProgram("manifest-verify", {old_path, depot});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, StandardOutputText("2 entries checked: 2 intact, 0 with problems; 11 B hashed\n"));
  EXPECT_EQ(run.err, "");

  run = RunManifestDumpTool({old_path});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(PathExists(here.path / "old.log"));

  // "/json" names a file that is not there, in the place of the first path.
  const std::string missing = ": [std::system_error:system:" + std::to_string(Codes.missing_file) + "]: " +
                              SystemText(Codes.missing_file) + "\n";
  for (const auto& [program, args] :
       std::vector<std::pair<std::string, std::vector<std::string>>>{{"manifest-diff", {"/json", old_path}},
                                                                     {"manifest-verify", {"/json", depot}}}) {
    SCOPED_TRACE(program);
    run = RunBuiltProgram(program, args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, StandardOutputText("/json" + missing));
  }
}

}  // namespace
