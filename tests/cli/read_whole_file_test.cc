/*
 * Loads files through ReadWholeFile and checks both the bytes and the type and text of its
 * refusals: system errors, a size too large to allocate, and a file that ends before its reported
 * size. The fixture counts the process's open descriptors before and after a test, so a path that
 * throws without closing its file fails too. The count is read from /proc and one test reads
 * sysfs, so the tests need Linux.
 */
#include "cli/read_whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/expect_error.h"
#include "support/manifest_builder.h"
#include "support/run_tool.h"

namespace {

int OpenDescriptorCount() {
  int count = 0;
  // opendir itself opens a descriptor that the count includes; it does so in both counts, so the
  // comparison holds. The names with a leading dot are "." and "..".
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

void MakeSparseFile(const std::string& path, off_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

std::string Loaded(const ByteBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.data()), buffer.size};
}

class ReadWholeFileTest : public testing::Test {
 protected:
  void SetUp() override { descriptors_ = OpenDescriptorCount(); }
  void TearDown() override { EXPECT_EQ(OpenDescriptorCount(), descriptors_) << "descriptor leaked"; }
  TempDir dir_;
  int descriptors_ = 0;
};

TEST_F(ReadWholeFileTest, LoadsExactlyTheFileBytes) {
  // The length 3 is given because the text starts with a zero byte, which would otherwise end it
  // at once.
  for (const std::string& content : {std::string(), std::string("\0\x01\xff", 3), std::string(3 << 20, 'm')}) {
    SCOPED_TRACE(content.size());
    WriteFileBytes(dir_.File("m"), content);
    const ByteBuffer buffer = ReadWholeFile(dir_.File("m").c_str());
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
  for (const Case& c : {Case{dir_.File("missing"), ENOENT}, Case{dir_.File("no/such/folder"), ENOENT},
                        Case{"", ENOENT}, Case{dir_.path, EISDIR},
                        Case{dir_.File("file/below"), ENOTDIR}}) {
    SCOPED_TRACE(c.path);
    try {
      ReadWholeFile(c.path.c_str());
      ADD_FAILURE() << "loaded";
    } catch (const std::system_error& error) {
      // The handler also takes derived types; this asks for std::system_error itself.
      EXPECT_EQ(typeid(error), typeid(std::system_error));
      EXPECT_EQ(error.code(), std::error_code(c.code, std::system_category()));
      EXPECT_STREQ(error.what(), std::system_category().message(c.code).c_str());
    }
  }
}

TEST_F(ReadWholeFileTest, SizeLimitRefusesBeforeAllocating) {
  // Sparse files: neither takes disk space, and a refused one is never read.
  for (off_t size : {off_t{0xFFFFFFFF}, off_t{0x100000000}, off_t{0x10000000000}}) {
    SCOPED_TRACE(size);
    MakeSparseFile(dir_.File("huge"), size);
    ExpectError([&] { ReadWholeFile(dir_.File("huge").c_str()); }, typeid(std::bad_alloc),
                std::bad_alloc().what());
  }
}

TEST_F(ReadWholeFileTest, FileShorterThanItsSizeIsAnEarlyEnd) {
  // sysfs attributes report a size of one page and deliver only their text.
  const char* attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (access(attribute, R_OK) != 0) GTEST_SKIP() << attribute << " is not readable here";
  ExpectError([&] { ReadWholeFile(attribute); }, typeid(std::range_error), "unexpected end of file");
}

}  // namespace
