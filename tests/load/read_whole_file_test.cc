/*
 * Checks ReadWholeFile against real files: the bytes it loads, the exception type and text each
 * failure raises, and that no descriptor or handle stays open. The fixture counts open handles
 * around each test, so the throwing paths are checked for leaks along with the successful load.
 * Paths pass through Native before the call, and the expected error codes come from Codes, since
 * they differ between platforms.
 */
#include "load/read_whole_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/system_error.h"
#include "support/expect_error.h"
#include "support/files.h"
#include "support/manifest_builder.h"
#include "support/native_names.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"

namespace {

std::string Loaded(const ByteBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.data()), buffer.size};
}

// TearDown also runs after a failed or skipped test body, so whatever a test opens itself must be
// closed by the time its body ends.
class ReadWholeFileTest : public testing::Test {
 protected:
  void SetUp() override { handles_ = OpenHandleCount(); }
  void TearDown() override { EXPECT_EQ(OpenHandleCount(), handles_) << "a descriptor or handle leaked"; }
  TempDir dir_;
  int handles_ = 0;
};

TEST_F(ReadWholeFileTest, LoadsExactlyTheFileBytes) {
  // The explicit count of 3 keeps the leading zero byte, which would otherwise end the literal;
  // the last content is 3 MiB.
  for (const std::string& content : {std::string(), std::string("\0\x01\xff", 3), std::string(3 << 20, 'm')}) {
    SCOPED_TRACE(content.size());
    WriteFileBytes(dir_.File("m"), content);
    const ByteBuffer buffer = ReadWholeFile(Native(dir_.File("m")).c_str());
    EXPECT_EQ(buffer.size, content.size());
    EXPECT_EQ(Loaded(buffer), content);
  }
}

TEST_F(ReadWholeFileTest, OperatingSystemRefusalsAreSystemErrors) {
  struct Case {
    std::string path;
    int code;
  };
  WriteFileBytes(dir_.File("file"), "x");
  for (const Case& c : {Case{dir_.File("missing"), Codes.missing_file},
                        Case{dir_.File("no/such/folder"), Codes.missing_folder}, Case{"", Codes.empty_path},
                        Case{dir_.path, Codes.folder_as_file}, Case{dir_.File("file/below"), Codes.file_as_folder}}) {
    SCOPED_TRACE(c.path);
    try {
      ReadWholeFile(Native(c.path).c_str());
      ADD_FAILURE() << "loaded";
    } catch (const std::system_error& error) {
      // The catch would also take a class derived from std::system_error; comparing typeid admits
      // the exact type only.
      EXPECT_EQ(typeid(error), typeid(std::system_error));
      EXPECT_EQ(error.code(), std::error_code(c.code, SystemErrorCategory()));
      EXPECT_EQ(error.what(), SystemText(c.code));
    }
  }
}

TEST_F(ReadWholeFileTest, SizeLimitRefusesBeforeAllocating) {
  // Sparse files: neither takes disk space, and a refused one is never read.
  for (uint64_t size : {uint64_t{0xFFFFFFFF}, uint64_t{0x100000000}, uint64_t{0x10000000000}}) {
    // The low 32 bits of 0x100000000 and 0x10000000000 are zero, so a size cut to 32 bits would
    // look like an empty file and load.
    SCOPED_TRACE(size);
    ASSERT_TRUE(MakeSparseFile(dir_.File("huge"), size));
    ExpectError([&] { ReadWholeFile(Native(dir_.File("huge")).c_str()); }, typeid(std::bad_alloc),
                std::bad_alloc().what());
  }
}

TEST_F(ReadWholeFileTest, FileShorterThanItsSizeIsAnEarlyEnd) {
  // sysfs attributes report a size of one page and deliver only their text.
  if (!PosixSystem) GTEST_SKIP() << "Windows has no sysfs, whose files report more than they deliver";
  const char* attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
  // A kernel may lack this attribute. The temporary stream closes at the end of the condition,
  // before the handles are counted again.
  if (!std::ifstream(attribute)) GTEST_SKIP() << attribute << " is not readable here";
  ExpectError([&] { ReadWholeFile(Native(attribute).c_str()); }, typeid(std::range_error), "unexpected end of file");
}

}  // namespace
