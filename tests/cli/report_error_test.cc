/*
 * Checks the report of an exception: its dynamic type in brackets, for system errors also the
 * category and code, then the message and a line feed where one is due. ErrorLine builds the text,
 * and most tests compare it directly; ReportError is checked once, through a temporary stream.
 * Expected system texts come from helpers, since codes and wording differ between platforms.
 */
#include "cli/report_error.h"

#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/system_error.h"
#include "support/manifest_builder.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"

namespace {

// Its text must not show up in the line: a bad_alloc of a derived type is reported with the same
// fixed words.
struct CustomBadAlloc : std::bad_alloc {
  const char* what() const noexcept override { return "custom text"; }
};

// Shows that the category and code are still given when the dynamic type only derives from
// std::system_error.
struct DerivedSystemError : std::system_error {
  using std::system_error::system_error;
};

TEST(ErrorLineTest, ShortFormNamesTheMostDerivedType) {
  EXPECT_EQ(ErrorLine(std::runtime_error("Manifest payload CRC32 mismatch")),
            "[std::runtime_error]: Manifest payload CRC32 mismatch\n");
  EXPECT_EQ(ErrorLine(std::out_of_range("trying to access data beyond end of memory stream")),
            "[std::out_of_range]: trying to access data beyond end of memory stream\n");
  EXPECT_EQ(ErrorLine(std::range_error("unexpected end of file")),
            "[std::range_error]: unexpected end of file\n");
  EXPECT_EQ(ErrorLine(CryptoPP::BERDecodeErr()), "[CryptoPP::BERDecodeErr]: BER decode error\n");
}

TEST(ErrorLineTest, EveryBadAllocSaysBadAllocation) {
  EXPECT_EQ(ErrorLine(std::bad_alloc()), "[std::bad_alloc]: bad allocation\n");
  EXPECT_EQ(ErrorLine(std::bad_array_new_length()), "[std::bad_array_new_length]: bad allocation\n");
  EXPECT_EQ(ErrorLine(CustomBadAlloc()), "[(anonymous namespace)::CustomBadAlloc]: bad allocation\n");
}

TEST(ErrorLineTest, SystemErrorsCarryCategoryAndCode) {
  // On Linux: "[std::system_error:system:2]: No such file or directory", then code 13,
  // "Permission denied", and "[std::system_error:generic:-5]: Unknown error -5".
  const std::string missing = std::to_string(Codes.missing_file);
  const std::string denied = std::to_string(Codes.access_denied);
  EXPECT_EQ(ErrorLine(std::system_error(Codes.missing_file, SystemErrorCategory())),
            "[std::system_error:system:" + missing + "]: " + SystemText(Codes.missing_file) + "\n");
  EXPECT_EQ(ErrorLine(DerivedSystemError(Codes.access_denied, SystemErrorCategory())),
            "[(anonymous namespace)::DerivedSystemError:system:" + denied + "]: " + SystemText(Codes.access_denied) +
                "\n");
  // A negative code keeps its sign, and the category's own name stands in place of `system`.
  EXPECT_EQ(ErrorLine(std::system_error(-5, std::generic_category())),
            "[std::system_error:generic:-5]: " + GenericText(-5) + "\n");
}

TEST(ErrorLineTest, LineFeedOnlyWhenTheMessageNeedsOne) {
  EXPECT_EQ(ErrorLine(std::runtime_error("ends in a line feed\n")),
            "[std::runtime_error]: ends in a line feed\n");
  // An empty message gets no line feed, so the line ends after the blank. In the next case both
  // line feeds stay and no third is added.
  EXPECT_EQ(ErrorLine(std::runtime_error("")), "[std::runtime_error]: ");
  EXPECT_EQ(ErrorLine(std::runtime_error("two\n\n")), "[std::runtime_error]: two\n\n");
}

TEST(ErrorLineTest, ReportErrorWritesTheLine) {
  std::FILE* out = std::tmpfile();  // a binary stream: the bytes come back as written
  ASSERT_NE(out, nullptr);
  ReportError(std::runtime_error("Invalid signature in manifest data"), out);
  // C requires a repositioning between writing to a stream and reading from it.
  std::rewind(out);
  char text[128] = {};
  // Up to 127 bytes are read, more than the 57 expected, so anything written after the line would
  // show.
  const size_t size = std::fread(text, 1, sizeof text - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(text, size), "[std::runtime_error]: Invalid signature in manifest data\n");
}

}  // namespace
