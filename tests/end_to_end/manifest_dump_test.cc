// Runs the built manifest-dump on files made by the test builder and checks everything a
// user sees: exit status, standard output, standard error and the report bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "manifest/depot_manifest.h"
#include "manifest/manifest_format.h"
#include "manifest/memory_stream.h"
#include "report/write_report.h"
#include "support/build_locations.h"
#include "support/manifest_builder.h"
#include "support/native_names.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"
#include "support/sample_key.h"

namespace {

const std::filesystem::path SampleManifestPath = SourceTreePath("samples/sample.manifest");
// Compared byte for byte with the tool's output for the bundled sample, so a change to the sample
// or to the report format needs this file brought up to date as well.
const std::filesystem::path SampleReportPath = SourceTreePath("tests/data/sample.manifest.log");

// The error line for the system's `code`, as the tool prints it.
std::string SystemErrorLine(int code) {
  // The result has already been through StandardOutputText, so compare it with run.out directly.
  // Passing it to ExpectFailure would apply that conversion a second time.
  return StandardOutputText("[std::system_error:system:" + std::to_string(code) + "]: " + SystemText(code) + "\n");
}

// The manifest of the bundled sample, unsigned, so that it loads whatever key the tool has.
std::string UnsignedSample() {
  ContentManifestPayload payload;
  ContentManifestMetadata metadata;
  SampleManifestMessages(payload, metadata);
  return BuildManifest({payload.SerializeAsString(), metadata, true, Signing::None});
}

// GoogleTest builds a new fixture object for each test, so each has its own dir_ and short names
// such as "m" can be used again in other tests.
class ManifestDumpTest : public testing::Test {
 protected:
  // Runs the tool on `content` stored as `name`, and checks the result of a failing run:
  // exit 2, `line` (as printed: StandardOutputText) on standard output, the manifest
  // untouched and no report made.
  void ExpectFailure(const std::string& content, const std::string& line, const std::string& name = "m") {
    // Repeated calls in one test may share a name, because each call writes the file anew. A name
    // whose ".log" already exists can't be used, since the last check requires that there is none.
    const std::string path = dir_.File(name);
    WriteFileBytes(path, content);
    const RunResult run = RunManifestDumpTool({path});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, StandardOutputText(line));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFileBytes(path), content);
    EXPECT_FALSE(PathExists(path + ".log"));
  }
  TempDir dir_;
};

TEST_F(ManifestDumpTest, NoArgumentPrintsUsage) {
  // A missing argument gives status 1, while the failures to load or to write a report tested
  // below give 2.
  const RunResult run = RunManifestDumpTool({});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, StandardOutputText("Specify Orvex depot manifest file to dump.\n"));
  EXPECT_EQ(run.err, "");
}

TEST_F(ManifestDumpTest, FilesThatCannotBeLoaded) {
  // The elements of the braced list must all have one type for the loop to compile, which is why
  // the empty path is spelled std::string(""). For that case the report check looks for ".log" in
  // the working directory.
  for (const auto& [path, code] :
       {std::pair{dir_.File("missing"), Codes.missing_file}, std::pair{dir_.File("no/such/m"), Codes.missing_folder},
        std::pair{std::string(""), Codes.empty_path}, std::pair{dir_.path, Codes.folder_as_file}}) {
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
  // Swapping one letter for another keeps every length and leaves the payload a well-formed
  // message, so the checksum is the only thing that can object.
  bad_crc[bad_crc.find("bin/orvex")] = 'B';
  ExpectFailure("", "[std::out_of_range]: trying to access data beyond end of memory stream\n");
  ExpectFailure(good.substr(0, good.size() - 1),
                "[std::out_of_range]: trying to access data beyond end of memory stream\n");
  ExpectFailure(good + "x", "[std::runtime_error]: Manifest data longer than expected\n");
  ExpectFailure(bad_crc, "[std::runtime_error]: Manifest payload CRC32 mismatch\n");
  // The byte 0x08 is a protobuf tag for field 1 with a varint value, and the value that must
  // follow is missing. The sections are complete here, so the error comes from parsing and not
  // from the stream.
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
  // Runs from the empty file up to one byte short of the whole, which is left out because it would
  // load. The error must be the same wherever the cut falls, so a section cut short has to be
  // noticed before its bytes are parsed. The tool is started once per byte, hence the small
  // manifest.
  for (size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    ExpectFailure(whole.substr(0, size),
                  "[std::out_of_range]: trying to access data beyond end of memory stream\n");
  }
}

TEST_F(ManifestDumpTest, FailingRunLeavesAnEarlierReportAlone) {
  const std::string path = dir_.File("m");
  // The earlier report has to exist before both runs. The first run fails on the neighbouring name
  // "m.tmp", the second on "m" itself, where ExpectFailure can't serve because it demands that no
  // report exists.
  WriteFileBytes(path + ".log", "earlier report");
  ExpectFailure("", "[std::out_of_range]: trying to access data beyond end of memory stream\n", "m.tmp");
  WriteFileBytes(path, "broken");
  const RunResult run = RunManifestDumpTool({path});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(ReadFileBytes(path + ".log"), "earlier report");
}

TEST_F(ManifestDumpTest, OverLimitSectionFails) {
  ContentManifestPayload payload;
  // The name has 67108864 - 9 = 67108855 bytes. With one-byte tags, the filename field and the
  // mapping around it each add a tag and a four-byte length, 10 bytes in all, which makes the
  // payload 67108865 bytes, one more than 64 MiB.
  payload.add_mappings()->set_filename(std::string((64 << 20) - 9, 'n'));
  ExpectFailure(BuildManifest({payload.SerializeAsString(), {}, true, Signing::None}),
                "[std::runtime_error]: Failed to deserialize protobuf message from manifest data\n");
}

TEST_F(ManifestDumpTest, ReportPathThatIsAFolder) {
  const std::string path = dir_.File("a");
  WriteFileBytes(path, UnsignedSample());
  // The manifest itself loads, so the failure can only come from opening the report.
  ASSERT_TRUE(std::filesystem::create_directory(path + ".log"));
  const RunResult run = RunManifestDumpTool({path});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, SystemErrorLine(Codes.report_is_folder));
  EXPECT_EQ(run.err, "");
}

TEST_F(ManifestDumpTest, ReportThroughALinkThatCannotBeWritten) {
  if (!PosixSystem) GTEST_SKIP() << "needs POSIX symbolic links and /dev/full, which Windows does not have";
  const std::string sample = UnsignedSample();
  struct Case {
    const char* what;
    std::string name;
    const char* target;
    int code;
  };
  // The two cases fail at different moments. The first link leads into a folder that doesn't
  // exist, so the report can't be opened; /dev/full opens normally and refuses the data, so the
  // error appears only when bytes are written out.
  const Case cases[] = {
      {"report folder is missing", "b", "/nonexistent-folder/r.log", Codes.missing_folder},
      {"disk full", "c", "/dev/full", ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.File(c.name);
    WriteFileBytes(path, sample);
    // create_symlink throws if the link's path is already taken, so each case needs a name of its
    // own.
    std::filesystem::create_symlink(c.target, path + ".log");
    const RunResult run = RunManifestDumpTool({path});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, SystemErrorLine(c.code));
    EXPECT_EQ(run.err, "");
  }
}

// The name goes from the command line to the file functions, and with ".log" to the report,
// as the system gave it: each of these is lost by any conversion on the way. Each runs in a
// folder of its own, which holds the manifest and its report and nothing else afterwards.
TEST_F(ManifestDumpTest, NamesThatNoConversionKeeps) {
  const std::string sample = UnsignedSample();
  const std::string expected_report_path = dir_.File("expected.log");
  {
    // The expected report is made in this process from the same bytes, so this test compares the
    // tool with the library code. One report serves for all names because WriteReport is given
    // nothing about the manifest's own path.
    DepotManifest manifest;
    MemoryStream stream(reinterpret_cast<const uint8_t*>(sample.data()), sample.size());
    manifest.Parse(stream);
    WriteReport(manifest, Native(expected_report_path).c_str());
  }
  const std::string expected_report = ReadFileBytes(expected_report_path);
  std::vector<std::string> refused;
  int folder_number = 0;
  for (const NativePath& name : UnconvertibleNames()) {
    SCOPED_TRACE(Printable(name));
    const std::filesystem::path folder = dir_.File("names-" + std::to_string(folder_number++));
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    // native() hands over the path in the system's own character type, whereas string() could
    // convert it on Windows.
    const NativePath path = (folder / name).native();
    try {
      WriteFileBytes(path, sample);
    } catch (const std::runtime_error&) {
      refused.push_back(Printable(name));  // the file system has no file of this name
      continue;
    }
    const RunResult run = RunManifestDumpToolNative({path});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFileBytes(path), sample);
    const NativePath report = path + ReportSuffix;
    ASSERT_TRUE(PathExists(report));
    EXPECT_EQ(ReadFileBytes(report), expected_report);
    // A set, because directory_iterator gives entries in no particular order. Comparing the whole
    // folder also catches a stray file left under an altered name.
    std::set<NativePath> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.insert(entry.path().filename().native());
    EXPECT_EQ(names, (std::set<NativePath>{name, name + ReportSuffix}));
  }
  // Skipping waits until every accepted name has been checked. A failed expectation above still
  // makes the test fail, as GoogleTest ranks failure over skipping.
  if (!refused.empty()) {
    std::string list;
    for (const std::string& name : refused) list += " " + name;
    GTEST_SKIP() << "the file system takes no file named" << list;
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
  // Comparing bytes works only while signing the same messages gives the same signature each time.
  // ASSERT stops here, so a stale sample isn't also reported as a wrong report.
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

TEST_F(SignedManifestDumpTest, SampleV2ManifestIsCurrentAndPassesItsChecks) {
  ContentManifestPayload payload;
  ContentManifestMetadata metadata;
  SampleV2ManifestMessages(payload, metadata);
  const std::string sample = ReadFileBytes(SourceTreePath("samples/sample-v2.manifest"));
  ASSERT_EQ(sample, BuildSignedManifest(payload, metadata))
      << "samples/sample-v2.manifest is out of date: rebuild it with manifest_sample_writer";
  const std::string path = dir_.File("sample-v2.manifest");
  WriteFileBytes(path, sample);
  const RunResult run = RunManifestDumpTool({path});
  // Status 0 shows that the signature was accepted, since a mismatch ends with status 2, as the
  // next test checks.
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST_F(SignedManifestDumpTest, ChangedSignedByteFailsTheSignature) {
  std::string file = ReadFileBytes(SampleManifestPath);
  // The offset is read from the file's own header, so it follows the sample when the payload
  // changes size.
  const size_t metadata_at = ManifestLayout(reinterpret_cast<const uint8_t*>(file.data())).metadata_offset();
  // Flipping the lowest bit leaves the varint's continuation bit, 0x80, alone, so the metadata
  // still parses. The CRC32 is the payload's, which leaves the signature to notice the change.
  file[metadata_at + 9] ^= 0x01;  // inside depot_id's varint, keeping its length
  ExpectFailure(file, "[std::runtime_error]: Manifest data RSA signature mismatch\n");
}

}  // namespace
