/*
 * Pins the text report of a manifest byte for byte: the summary lines, the file table and the
 * legend. The fixture's tests fill manifest_, write the report to a temporary folder and compare
 * what they read back with text passed through CrLf. Table drops the summary, so the row tests
 * depend only on the entries and on whether names are encrypted. The last tests aim the report at
 * places that cannot take it and expect the system's own error.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "manifest/depot_manifest.h"
#include "report/report_text.h"
#include "report/write_report.h"
#include "support/expect_error.h"
#include "support/manifest_builder.h"
#include "support/native_names.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"

namespace {

// The report is a CR LF file; expectations are written with plain line feeds.
std::string CrLf(const std::string& text) {
  // A line feed inside a file name is widened like any other, so expected rows can hold such names
  // as they are.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const std::string Legend =
    "\nFlags:\n U - User Config\n V - Versioned Config\n G - Tandrel\n R - Readonly\n H - Hidden\n"
    " X - Executable\n D - Directory\n C - Custom Executable\n I - Install Script\n"
    " ? - other unknown flags are set\n";

// The dashes give the column widths: 10 for flags, 11 for size, 40 for the hash and 6 for chunks.
// Sizes, hashes and chunk counts are aligned to the right.
const std::string Header =
    "Flags      Size        SHA-1                                    Chunks Filename\n"
    "----------|-----------|----------------------------------------|------|--------\n";

class ReportTest : public testing::Test {
 protected:
  std::string Report() {
    const std::string path = dir_.File("m.log");
    WriteReport(manifest_, Native(path).c_str());
    return ReadFileBytes(path);
  }
  std::string Table() {
    const std::string text = Report();
    // Searches for the heading with its run of spaces, which the "Flags:" line of the legend does
    // not match.
    return text.substr(text.find("Flags      Size"));
  }
  TempDir dir_;
  DepotManifest manifest_;
};

TEST_F(ReportTest, EmptyManifestGivesTheWholeDefaultReport) {
  EXPECT_EQ(Report(), CrLf("Depot ID: 0\n"
                           "Manifest GID: 0\n"
                           "Creation time: 1970-01-01 00:00:00 +0000\n"
                           "Filenames are encrypted: no\n"
                           "Files size (uncompressed): 0 bytes\n"
                           "Files size (compressed): 0 bytes\n"
                           "Number of unique chunks: 0\n"
                           "Number of files and folders: 0\n"
                           "Payload CRC32 (with encrypted filenames): 00000000\n"
                           "Payload CRC32 (with unencrypted filenames): 00000000\n"
                           "Manifest RSA signature: absent\n"
                           "\n" +
                           Header + Legend));
}

TEST_F(ReportTest, SummaryValuesInFull) {
  ContentManifestMetadata& m = manifest_.metadata;
  // The largest 32-bit and 64-bit values show that the numbers are printed unsigned; a signed
  // conversion would print -1.
  m.set_depot_id(4294967295u);
  m.set_gid_manifest(18446744073709551615ull);
  m.set_filenames_encrypted(true);
  m.set_cb_disk_original(18446744073709551615ull);
  m.set_cb_disk_compressed(1000);
  m.set_unique_chunks(7);
  // Checksums are padded to eight hex digits, so 0x1a2b becomes 00001a2b.
  m.set_crc_encrypted(0x1a2b);
  m.set_crc_clear(4294967295u);
  // The length is passed because a plain C string would end at the zero byte and set nothing; one
  // byte of any value counts as present.
  manifest_.signature.set_signature("\x00", 1);
  AddEntry(manifest_.payload, "a", 0, 0);
  // The same name a second time: the summary counts entries, not distinct names, and so says 2.
  AddEntry(manifest_.payload, "a", 0, 0);
  EXPECT_EQ(Report().substr(0, Report().find("Flags      Size")),
            CrLf("Depot ID: 4294967295\n"
                 "Manifest GID: 18446744073709551615\n"
                 "Creation time: 1970-01-01 00:00:00 +0000\n"
                 "Filenames are encrypted: yes\n"
                 "Files size (uncompressed): 18446744073709551615 bytes\n"
                 "Files size (compressed): 1000 bytes\n"
                 "Number of unique chunks: 7\n"
                 "Number of files and folders: 2\n"
                 "Payload CRC32 (with encrypted filenames): 00001a2b\n"
                 "Payload CRC32 (with unencrypted filenames): ffffffff\n"
                 "Manifest RSA signature: present\n"
                 "\n"));
}

TEST(CreationTimeTest, UtcWithALiteralOffset) {
  // The cases cover a leap day in a century year, the last second that fits a signed 32-bit time
  // and the one after it, and the largest 32-bit value, which must land in 2106 rather than before
  // 1970.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "1970-01-01 00:00:00 +0000"},          {1000000000, "2001-09-09 01:46:40 +0000"},
      {951782400, "2000-02-29 00:00:00 +0000"},  {2147483647, "2038-01-19 03:14:07 +0000"},
      {2147483648u, "2038-01-19 03:14:08 +0000"}, {4294967295u, "2106-02-07 06:28:15 +0000"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatCreationTime(seconds), text) << seconds;
}

TEST_F(ReportTest, FileTableWorkedExample) {
  std::string sha;
  // Gives the bytes 00, 11, 22 up to ff, then 00 to 33 again, so a swapped or dropped digit shows
  // in the row.
  for (int i = 0; i < 20; ++i) sha += static_cast<char>((i % 16) * 0x11);
  AddEntry(manifest_.payload, "readme.txt", 1048576, 0x20, sha, 1);
  AddEntry(manifest_.payload, "docs", 0, 0x40);
  // A file of size 0 shows no hash even when the entry has one, but still shows its size and chunk
  // count.
  AddEntry(manifest_.payload, "empty.txt", 0, 0, "ignored", 0);
  // 0x409 is 0x400 + 0x8 + 0x1: R and U, and a ? for the bit that has no letter.
  AddEntry(manifest_.payload, "settings.cfg", 4096, 0x409, "", 1);
  const std::string rows =
      "    X          1048576 00112233445566778899aabbccddeeff00112233      1 readme.txt\n"
      "   D                                                                   docs\n"
      "                     0                                               0 empty.txt\n"
      "?     R  U        4096                                               1 settings.cfg\n";
  EXPECT_EQ(Table(), CrLf(Header + rows + Legend));

  manifest_.metadata.set_filenames_encrypted(true);
  std::string encrypted = rows;
  // Encryption replaces the name alone, for folders too; every other column must stay as it was.
  for (const char* name : {"readme.txt", "docs", "empty.txt", "settings.cfg"})
    encrypted.replace(encrypted.find(name), std::string(name).size(), "<encrypted>");
  EXPECT_EQ(Table(), CrLf(Header + encrypted + Legend));
}

TEST_F(ReportTest, RowEdgeCases) {
  // 511 sets all nine known bits, D among them, so the row is a folder's: size, hash and chunks
  // stay blank. The next entry, 0x1BF, is 511 less 0x40, and its columns come back.
  AddEntry(manifest_.payload, "all nine", 1, 511, "\xAB", 0);
  AddEntry(manifest_.payload, "all but D", 1, 0x1BF, "\xAB", 0);
  AddEntry(manifest_.payload, "unknown bit", 1, 512, "", 0);
  AddEntry(manifest_.payload, "folder with data", 99, 0x40, std::string(20, 'x'), 3);
  // Values wider than their columns are printed in full and push the rest of the row to the right:
  // 12 digits in 11 places, 64 in 40 and 7 in 6.
  AddEntry(manifest_.payload, "big", 100000000000ull, 0, std::string(32, '\xff'), 1234567);
  AddEntry(manifest_.payload, "line\nfeed", 2, 0, "", 0);
  EXPECT_EQ(Table(),
            CrLf(Header +
                 " ICDXHRGVU                                                             all nine\n"
                 " IC XHRGVU           1                                       ab      0 all but D\n"
                 "?                    1                                               0 unknown bit\n"
                 "   D                                                                   folder with data\n"
                 "           100000000000 " + std::string(64, 'f') + " 1234567 big\n"
                 "                     2                                               0 line\nfeed\n" +
                 Legend));
}

TEST_F(ReportTest, ReportThatCannotBeWrittenRaisesTheSystemError) {
  const std::string missing_folder = dir_.File("no/such.log");
  // One target lies in a folder that does not exist, the other is itself a folder; the expected
  // codes come from the platform's table.
  for (const auto& target :
       {std::pair{missing_folder, Codes.missing_folder}, std::pair{dir_.path, Codes.report_is_folder}}) {
    SCOPED_TRACE(target.first);
    ExpectError([&] { WriteReport(manifest_, Native(target.first).c_str()); }, typeid(std::system_error),
                SystemText(target.second));
  }
}

TEST_F(ReportTest, FullDiskRaisesTheSystemError) {
  if (!PosixSystem) GTEST_SKIP() << "Windows has no /dev/full, a device that is always full";
  // /dev/full opens normally and refuses the data only when it is written, so this fails unless
  // errors after the open are checked too.
  ExpectError([&] { WriteReport(manifest_, Native("/dev/full").c_str()); }, typeid(std::system_error),
              SystemText(ENOSPC));
}

}  // namespace
