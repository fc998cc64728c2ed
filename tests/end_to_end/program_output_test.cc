// What manifest-verify, manifest-diff, manifest-build, manifest-update and manifest-store share as programs: a result that cannot be written
// is trouble, a reader that has gone ends the run quietly, and their command lines hold the
// documented options alone, every other argument being a path.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/depot_builder.h"
#include "support/manifest_builder.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;

// A depot of two files, both intact in the folder beside its manifest, and a second manifest
// in which one of them changed: every run below has a result to print.
class ProgramOutputTest : public testing::Test {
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

  // The runs that print a result, in each program and form, and --help and --version.
  std::vector<std::pair<std::string, std::vector<std::string>>> Runs() const {
    const std::string old_path = dir_.File("old"), new_path = dir_.File("new"), depot = dir_.File("depot"),
                      store = dir_.File("store");
    return {{"manifest-verify", {old_path, depot}},
            {"manifest-verify", {"--json", "--extra", old_path, depot}},
            {"manifest-verify", {"--help"}},
            {"manifest-diff", {old_path, new_path}},
            {"manifest-diff", {"--json", old_path, new_path}},
            {"manifest-diff", {"--version"}},
            {"manifest-build", {"--no-progress", depot, dir_.File("built.manifest")}},
            {"manifest-build", {"--json", "--no-progress", depot, dir_.File("built.manifest")}},
            {"manifest-update", {"--dry-run", old_path, depot}},
            {"manifest-update", {"--json", "--no-progress", new_path, depot}},
            {"manifest-store", {"check", "--no-progress", store}},
            {"manifest-store", {"stats", "--json", store}},
            {"manifest-store", {"prune", "--keep", old_path, "--dry-run", store}}};
  }

  TempDir dir_;
};

TEST_F(ProgramOutputTest, AResultThatCannotBeWrittenIsTrouble) {
  if (!PosixSystem) GTEST_SKIP() << "needs /dev/full, which Windows lacks";
  for (const auto& [program, args] : Runs()) {
    SCOPED_TRACE(program + " " + args.front());
    const RunResult run = RunOutputTo(OutputSink::FullDevice, program, args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, "[std::system_error:system:" + std::to_string(ENOSPC) + "]: standard output: " +
                           SystemText(ENOSPC) + "\n");
  }
}

// By SIGPIPE where there is one, even when it was ignored; on Windows with status 2.
TEST_F(ProgramOutputTest, AClosedPipeEndsTheRunQuietly) {
  for (const OutputSink sink : {OutputSink::ClosedPipe, OutputSink::ClosedPipeSignalIgnored}) {
    for (const auto& [program, args] : Runs()) {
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
TEST_F(ProgramOutputTest, ArgumentsFromTheRootAreAlwaysPaths) {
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
