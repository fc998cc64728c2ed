// Blocks shared between two files of a folder, as a clone leaves them: what manifest-update
// relies on when it checks a cloned chunk on the source's bytes rather than reading the
// clone back from the disk.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/folder_writer.h"
#include "platform/native_text.h"
#include "support/depot_builder.h"
#include "support/files.h"
#include "support/manifest_builder.h"
#include "support/run_tool.h"

namespace {

constexpr uint64_t Size = 64 << 10;

TreePath Named(const char* name) { return {NativeFromBytes(name)}; }

// Changes one byte of the file at `path` in place, leaving the write to the system's cache.
void ChangeOneByte(const std::string& path, uint64_t offset) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.put('\x5a');
}

TEST(SharedBlocksTest, ACloneSharesTheSourcesBlocksUntilTheSourceIsWritten) {
  const TempDir dir;
  const std::string root = dir.File("sharing");
  const SharingFileSystem sharing(root);
  if (!sharing.mounted()) GTEST_SKIP() << sharing.why;
  const std::string bytes = PatternBytes(Size, 7);
  WriteFileBytes(root + "/source", bytes);
  const FolderTree tree(NativeFromBytes(root), false);
  const File source = tree.OpenRead(Named("source"));
  const File copy = tree.Create(Named("copy"));
  copy.SetSize(Size);

  // The source's write has not reached the disk when it is cloned.
  ASSERT_EQ(copy.CopyRangeFrom(source, 0, 0, Size), File::Copy::Shared);
  EXPECT_TRUE(copy.SharesBlocksWith(source, 0, 0, Size));
  EXPECT_TRUE(copy.SharesBlocksWith(source, 16384, 16384, 8192));
  EXPECT_FALSE(copy.SharesBlocksWith(source, 4096, 0, Size - 4096));

  // A write to the source moves it to blocks of its own, even while it is only cached.
  ChangeOneByte(root + "/source", 20000);
  EXPECT_FALSE(copy.SharesBlocksWith(source, 0, 0, Size));
  EXPECT_FALSE(copy.SharesBlocksWith(source, 16384, 16384, 8192));
  EXPECT_EQ(ReadFileBytes(root + "/copy"), bytes);
}

TEST(SharedBlocksTest, BytesCopiedOrMissingShareNothing) {
  const TempDir dir;
  const std::string bytes = PatternBytes(Size, 8);
  WriteFileBytes(dir.File("source"), bytes);
  ASSERT_TRUE(MakeSparseFile(dir.File("holes"), Size));
  const FolderTree tree(NativeFromBytes(dir.path), false);
  const File source = tree.OpenRead(Named("source"));
  const File holes = tree.OpenRead(Named("holes"));
  const File copy = tree.Create(Named("copy"));
  copy.WriteAt(0, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(Size));
  copy.Sync();
  EXPECT_FALSE(copy.SharesBlocksWith(source, 0, 0, Size));
  const File other = tree.Create(Named("sparse"));
  other.SetSize(Size);
  EXPECT_FALSE(other.SharesBlocksWith(holes, 0, 0, Size));
}

}  // namespace
