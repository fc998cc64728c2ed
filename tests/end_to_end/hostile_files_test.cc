// Runs the built manifest-dump on files at and past its size limits: a file too large to
// load, sections of exactly the largest decodable size, and a payload of tens of millions
// of entries. Each run must end with the right result and leave the manifest untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "manifest/depot_manifest.h"
#include "manifest/integrity.h"
#include "manifest/manifest_format.h"
#include "platform/sanitized_build.h"
#include "report/write_report.h"
#include "support/files.h"
#include "support/manifest_builder.h"
#include "support/native_names.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"

namespace {

// The error lines as standard output holds them.
const std::string BadAllocLine = StandardOutputText("[std::bad_alloc]: bad allocation\n");
const std::string BadBodyLine =
    StandardOutputText("[std::runtime_error]: Failed to deserialize protobuf message from manifest data\n");

// An unknown length-delimited field (number 15) whose whole encoding is `size` bytes, so
// that it pads a section body to an exact size without meaning anything to the schema.
std::string UnknownFieldOfSize(size_t size) {
  for (size_t length_bytes = 1; length_bytes <= 5; ++length_bytes) {
    const size_t length = size - 1 - length_bytes;
    std::string field = "\x7A";
    for (size_t rest = length;; rest >>= 7) {
      field += static_cast<char>(rest >= 0x80 ? (rest & 0x7F) | 0x80 : rest);
      if (rest < 0x80) break;
    }
    if (field.size() == 1 + length_bytes) return field + std::string(length, 'p');
  }
  ADD_FAILURE() << "no padding field of " << size << " bytes";
  return {};
}

// The report that the library writes for `file`, for comparison with the executable's.
std::string LibraryReport(const std::string& file, const std::string& scratch_path) {
  DepotManifest manifest;
  MemoryStream stream(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  manifest.Parse(stream);
  WriteReport(manifest, Native(scratch_path).c_str());
  return ReadFileBytes(scratch_path);
}

class HostileFilesTest : public testing::Test {
 protected:
  // Runs the tool on the file at `path` and checks that the file is as it was: size,
  // allocated space and both time stamps (ReadFileState). The loader opens the manifest
  // read-only, so none of it may move. The file is synced first: the file system may count
  // blocks for it only once its data is written out.
  RunResult Run(const std::string& path) {
    EXPECT_TRUE(SyncFile(path)) << path;
    const FileState before = ReadFileState(path);
    RunResult run = RunManifestDumpTool({path});
    const FileState after = ReadFileState(path);
    EXPECT_TRUE(after == before) << "the run changed " << path << ": size " << before.size << " -> "
                                 << after.size << ", allocated " << before.allocated << " -> " << after.allocated;
    return run;
  }

  // Runs the tool on a sparse file of `size` bytes and expects the bad-allocation line before
  // anything is read. A sparse file has no data blocks, so a run that read or mapped the
  // contents would show in its resident set, and one that wrote to the file would allocate
  // blocks.
  void ExpectRefusedUnread(uint64_t size) {
    SCOPED_TRACE(size);
    const std::string path = dir_.File("huge-" + std::to_string(size));
    ASSERT_TRUE(MakeSparseFile(path, size)) << "the file system does not hold a sparse file of this size";
    const RunResult run = Run(path);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, BadAllocLine);
    EXPECT_EQ(run.err, "");
    // The child's peak starts at this process's resident set when it is spawned, which under
    // a sanitizer's run time is already near 64 MiB; a read of the file would still take GiB.
    EXPECT_LT(run.peak_rss_kib, (SanitizedBuild ? 256 : 64) * 1024);
    EXPECT_FALSE(PathExists(path + ".log"));
  }
  TempDir dir_;
};

TEST_F(HostileFilesTest, FileOfFourGibibytesOrMoreIsRefusedBeforeItIsRead) {
  for (const uint64_t size : {uint64_t{0xFFFFFFFF}, uint64_t{0x100000000}, uint64_t{0x100000001}, uint64_t{1} << 40})
    ExpectRefusedUnread(size);
}

TEST_F(HostileFilesTest, FileLargerThanTheAddressSpaceLeftIsABadAllocation) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "only a 32-bit program runs out of address space below the size limit";
  // 3.5 GiB, under the limit of 4,294,967,295 bytes: no 32-bit process has that much room in
  // one piece, so the allocation fails before anything is read.
  ExpectRefusedUnread(uint64_t{7} << 29);
}

// Metadata whose crc_clear matches `payload`, the payload body.
std::string MetadataFor(const std::string& payload) {
  const std::string section = Section(PayloadMagic, payload);
  ContentManifestMetadata metadata;
  metadata.set_depot_id(5);
  metadata.set_crc_clear(
      Crc32(reinterpret_cast<const uint8_t*>(section.data()) + PayloadLengthOffset, section.size() - PayloadLengthOffset));
  return metadata.SerializeAsString();
}

// The body length fields of the three sections.
std::array<uint32_t, 3> SectionSizes(const std::string& file) {
  const ManifestLayout layout(reinterpret_cast<const uint8_t*>(file.data()));
  return {layout.payload_size, layout.metadata_size, layout.signature_size};
}

TEST_F(HostileFilesTest, EachSectionAtTheSizeLimitIsAcceptedAndOneByteMoreIsNot) {
  // A payload of one entry whose name fills it; metadata and signature bodies padded with
  // an unknown field (the signature stays absent, so nothing is verified).
  auto payload_of = [](size_t size) {
    ContentManifestPayload message;
    message.add_mappings()->set_filename(std::string(size - 10, 'n'));
    const std::string payload = message.SerializeAsString();
    return AssembleManifest(payload, MetadataFor(payload), "");
  };
  auto metadata_of = [](size_t size) {
    const std::string metadata = MetadataFor("");
    return AssembleManifest("", metadata + UnknownFieldOfSize(size - metadata.size()), "");
  };
  auto signature_of = [](size_t size) { return AssembleManifest("", MetadataFor(""), UnknownFieldOfSize(size)); };
  struct Case {
    const char* what;
    std::string (*make)(size_t);
    size_t section;       // which length field the case sets
    bool over_limit_here;  // the payload's over-limit run is in manifest_dump_test.cc
  };
  const Case cases[] = {{"payload", +payload_of, 0, false},
                        {"metadata", +metadata_of, 1, true},
                        {"signature", +signature_of, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.File(c.what);
    {
      const std::string file = c.make(MaxSectionBodySize);
      ASSERT_EQ(SectionSizes(file)[c.section], MaxSectionBodySize);
      WriteFileBytes(path, file);
      const RunResult run = Run(path);
      EXPECT_EQ(run.exit_status, 0) << run.out;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(ReadFileBytes(path) == file);
      EXPECT_TRUE(ReadFileBytes(path + ".log") == LibraryReport(file, dir_.File("expected.log")));
    }
    if (c.over_limit_here) {
      const std::string file = c.make(MaxSectionBodySize + 1);
      ASSERT_EQ(SectionSizes(file)[c.section], MaxSectionBodySize + 1);
      WriteFileBytes(path + "+1", file);
      const RunResult run = Run(path + "+1");
      EXPECT_EQ(run.exit_status, 2);
      EXPECT_EQ(run.out, BadBodyLine);
      EXPECT_FALSE(PathExists(path + "+1.log"));
    }
  }
}

// Reads a file front to back and compares it with pieces given in order, without holding
// it in memory.
class FileReader {
 public:
  explicit FileReader(const std::string& path) : in_(path, std::ios::binary) { EXPECT_TRUE(in_) << path; }
  // True when the next bytes are `piece` repeated `times` times. Compared in blocks of
  // whole repetitions, for speed under the sanitizers.
  bool Next(std::string_view piece, size_t times = 1) {
    const size_t per_block = std::max<size_t>(1, (size_t{1} << 20) / std::max<size_t>(1, piece.size()));
    std::string block;
    for (size_t i = 0; i < std::min(per_block, times); ++i) block.append(piece);
    std::string got(block.size(), '\0');
    const size_t piece_number = pieces_++;
    for (size_t done = 0; done < times;) {
      const size_t count = std::min(per_block, times - done);
      const size_t size = count * piece.size();
      if (!in_.read(got.data(), static_cast<std::streamsize>(size)) ||
          std::string_view(got).substr(0, size) != std::string_view(block).substr(0, size)) {
        ADD_FAILURE() << "piece " << piece_number << " differs within repetitions " << done << " to "
                      << done + count;
        return false;
      }
      done += count;
    }
    return true;
  }
  bool AtEnd() { return in_.peek() == std::ifstream::traits_type::eof(); }

 private:
  std::ifstream in_;
  size_t pieces_ = 0;
};

TEST_F(HostileFilesTest, PayloadOfTensOfMillionsOfEmptyEntries) {
  // 0A 00 is one empty FileMapping; 32 Mi of them fill the payload to the limit exactly.
  constexpr size_t Entries = MaxSectionBodySize / 2;
  std::string payload(MaxSectionBodySize, '\0');
  for (size_t i = 0; i < Entries; ++i) payload[2 * i] = '\x0A';
  const std::string metadata = MetadataFor(payload);
  const std::string path = dir_.File("empty-entries");
  WriteFileBytes(path, AssembleManifest(payload, metadata, ""));
  payload.clear();
  payload.shrink_to_fit();

  const RunResult run = Run(path);
  RecordProperty("peak_rss_kib", std::to_string(run.peak_rss_kib));
  if (sizeof(void*) == 4 && run.exit_status == 2) {
    // The decoded entries alone take Entries * sizeof(FileMapping) bytes, 2 GiB in a 32-bit
    // program, whose whole address space is 2 GiB (4 GiB where it is marked large-address
    // aware): where they do not fit, the answer is the bad-allocation line and no report,
    // never a crash.
    RecordProperty("outcome", "out of address space");
    EXPECT_EQ(run.out, BadAllocLine);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(PathExists(path + ".log"));
    return;
  }
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");

  // The library's report of the same metadata with one empty entry, split around its one
  // row: the big report is that with the count changed and the row repeated.
  const std::string one_entry = LibraryReport(AssembleManifest(std::string("\x0A\x00", 2),
                                                               MetadataFor(std::string("\x0A\x00", 2)), ""),
                                              dir_.File("one.log"));
  const std::string rule = "|--------\r\n";
  const size_t row_at = one_entry.find(rule) + rule.size();
  const size_t row_end = one_entry.find("\r\n", row_at) + 2;
  ASSERT_NE(one_entry.find(rule), std::string::npos);
  std::string head = one_entry.substr(0, row_at);
  const std::string one_count = "Number of files and folders: 1\r\n";
  const size_t count_at = head.find(one_count);
  ASSERT_NE(count_at, std::string::npos);
  head.replace(count_at, one_count.size(), "Number of files and folders: " + std::to_string(Entries) + "\r\n");
  // The CRC line differs too: replace the one entry's CRC with the big payload's.
  ContentManifestMetadata big_metadata;
  ASSERT_TRUE(big_metadata.ParseFromString(metadata));
  char crc_hex[9];
  std::snprintf(crc_hex, sizeof crc_hex, "%08x", big_metadata.crc_clear());
  const std::string crc_label = "(with unencrypted filenames): ";
  const size_t crc_at = head.find(crc_label) + crc_label.size();
  head.replace(crc_at, 8, crc_hex);

  const std::string row = one_entry.substr(row_at, row_end - row_at);
  FileReader report(path + ".log");
  EXPECT_TRUE(report.Next(head));
  EXPECT_TRUE(report.Next(row, Entries));
  EXPECT_TRUE(report.Next(std::string_view(one_entry).substr(row_end)));
  EXPECT_TRUE(report.AtEnd());
}

TEST_F(HostileFilesTest, NestingBeyondTheLimitIsRefused) {
  for (const size_t depth : {size_t{101}, size_t{1} << 20}) {
    SCOPED_TRACE(depth);
    // Field 15 as nested groups: start tags, then as many end tags.
    const std::string payload = std::string(depth, '\x7B') + std::string(depth, '\x7C');
    const std::string path = dir_.File("nested");
    WriteFileBytes(path, AssembleManifest(payload, MetadataFor(payload), ""));
    const RunResult run = Run(path);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, BadBodyLine);
    EXPECT_FALSE(PathExists(path + ".log"));
  }
}

}  // namespace
