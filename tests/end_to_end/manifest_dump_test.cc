// Runs the built manifest-dump on files made by the test builder and checks everything a
// user sees: exit status, standard output, standard error and the report bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "manifest/memory_stream.h"
#include "support/manifest_builder.h"
#include "support/run_tool.h"
#include "support/sample_key.h"

namespace {

const std::string SampleManifestPath = MANIFEST_DUMP_SOURCE_DIR "/samples/sample.manifest";
const std::string SampleReportPath = MANIFEST_DUMP_SOURCE_DIR "/tests/data/sample.manifest.log";

std::string SystemErrorLine(int code) {
  return "[std::system_error:system:" + std::to_string(code) + "]: " +
         std::strerror(code) + "\n";
}

class ManifestDumpTest : public testing::Test {
 protected:
  // Runs the tool on `content` stored as `name`, and checks the result of a failing run:
  // exit 2, `line` on standard output, the manifest untouched and no report made.
  void ExpectFailure(const std::string& content, const std::string& line, const std::string& name = "m") {
    const std::string path = dir_.File(name);
    WriteFileBytes(path, content);
    const RunResult run = RunManifestDumpTool({path});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, line);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFileBytes(path), content);
    EXPECT_FALSE(PathExists(path + ".log"));
  }
  TempDir dir_;
};

TEST_F(ManifestDumpTest, NoArgumentPrintsUsage) {
  const RunResult run = RunManifestDumpTool({});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "Specify Orvex depot manifest file to dump.\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(ManifestDumpTest, FilesThatCannotBeLoaded) {
  for (const auto& [path, code] : {std::pair{dir_.File("missing"), ENOENT}, std::pair{std::string(""), ENOENT},
                                   std::pair{dir_.path, EISDIR}}) {
    SCOPED_TRACE(path);
    const RunResult run = RunManifestDumpTool({path});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, SystemErrorLine(code));
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(PathExists(path + ".log"));
  }
}

TEST_F(ManifestDumpTest, MalformedManifestsFailWithoutAReport) {
  ContentManifestPayload payload;
  ContentManifestMetadata metadata;
  SampleManifestMessages(payload, metadata);
  const std::string good = BuildManifest({payload.SerializeAsString(), metadata, true, Signing::None});
  std::string bad_crc = good;
  bad_crc[bad_crc.find("bin/orvex")] = 'B';
  ExpectFailure("", "[std::out_of_range]: trying to access data beyond end of memory stream\n");
  ExpectFailure(good.substr(0, good.size() - 1),
                "[std::out_of_range]: trying to access data beyond end of memory stream\n");
  ExpectFailure(good + "x", "[std::runtime_error]: Manifest data longer than expected\n");
  ExpectFailure(bad_crc, "[std::runtime_error]: Manifest payload CRC32 mismatch\n");
  ExpectFailure(AssembleManifest("\x08", "", ""),
                "[std::runtime_error]: Failed to deserialize protobuf message from manifest data\n");
}

TEST_F(ManifestDumpTest, EveryPrefixOfAManifestIsRefused) {
  ContentManifestPayload payload;
  AddEntry(payload, "bin/tool", 4096, 0x20, std::string(20, '\x5a'), 1);
  AddEntry(payload, "bin", 0, 0x40);
  ContentManifestMetadata metadata;
  metadata.set_depot_id(9);
  const std::string whole = BuildManifest({payload.SerializeAsString(), metadata, true, Signing::None});
  for (size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    ExpectFailure(whole.substr(0, size),
                  "[std::out_of_range]: trying to access data beyond end of memory stream\n");
  }
}

TEST_F(ManifestDumpTest, FailingRunLeavesAnEarlierReportAlone) {
  const std::string path = dir_.File("m");
  WriteFileBytes(path + ".log", "earlier report");
  ExpectFailure("", "[std::out_of_range]: trying to access data beyond end of memory stream\n", "m.tmp");
  WriteFileBytes(path, "broken");
  const RunResult run = RunManifestDumpTool({path});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(ReadFileBytes(path + ".log"), "earlier report");
}

TEST_F(ManifestDumpTest, OverLimitSectionFails) {
  ContentManifestPayload payload;
  payload.add_mappings()->set_filename(std::string((64 << 20) - 9, 'n'));
  ExpectFailure(BuildManifest({payload.SerializeAsString(), {}, true, Signing::None}),
                "[std::runtime_error]: Failed to deserialize protobuf message from manifest data\n");
}

TEST_F(ManifestDumpTest, ReportThatCannotBeWritten) {
  ContentManifestPayload payload;
  ContentManifestMetadata metadata;
  SampleManifestMessages(payload, metadata);
  const std::string sample = BuildManifest({payload.SerializeAsString(), metadata, true, Signing::None});
  struct Case {
    const char* what;
    std::string name;
    void (*prepare)(const std::string& report);
    int code;
  };
  const Case cases[] = {
      {"report path is a folder", "a", [](const std::string& report) { mkdir(report.c_str(), 0700); }, EISDIR},
      {"report folder is missing", "b",
       [](const std::string& report) { symlink("/nonexistent-folder/r.log", report.c_str()); }, ENOENT},
      {"disk full", "c", [](const std::string& report) { symlink("/dev/full", report.c_str()); }, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.File(c.name);
    WriteFileBytes(path, sample);
    c.prepare(path + ".log");
    const RunResult run = RunManifestDumpTool({path});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, SystemErrorLine(c.code));
    EXPECT_EQ(run.err, "");
  }
}

class SignedManifestDumpTest : public ManifestDumpTest {
 protected:
  void SetUp() override { SKIP_UNLESS_SAMPLE_KEY(); }
};

TEST_F(SignedManifestDumpTest, SampleManifestIsCurrentAndGivesTheReviewedReport) {
  ContentManifestPayload payload;
  ContentManifestMetadata metadata;
  SampleManifestMessages(payload, metadata);
  const std::string sample = ReadFileBytes(SampleManifestPath);
  ASSERT_EQ(sample, BuildSignedManifest(payload, metadata))
      << "samples/sample.manifest is out of date: rebuild it with manifest_sample_writer";

  // A second ".log" for a name that already ends in one; extra arguments are ignored.
  const std::string path = dir_.File("sample.log");
  WriteFileBytes(path, sample);
  const RunResult run = RunManifestDumpTool({path, "ignored", "--also-ignored"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFileBytes(path), sample);
  EXPECT_EQ(ReadFileBytes(path + ".log"), ReadFileBytes(SampleReportPath));
}

TEST_F(SignedManifestDumpTest, ChangedSignedByteFailsTheSignature) {
  std::string file = ReadFileBytes(SampleManifestPath);
  const size_t metadata_at = 8 + DecodeUInt32(reinterpret_cast<const uint8_t*>(file.data()) + 4);
  file[metadata_at + 9] ^= 0x01;  // inside depot_id's varint, keeping its length
  ExpectFailure(file, "[std::runtime_error]: Manifest data RSA signature mismatch\n");
}

}  // namespace
