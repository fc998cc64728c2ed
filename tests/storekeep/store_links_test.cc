// A folder HH of a store that a link takes the place of after the store was listed: prune
// renames, refreshes and removes nothing beyond the link, and check opens nothing there.
#include <gtest/gtest.h>

#include <zstd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "platform/store_files.h"
#include "storekeep/check_store.h"
#include "storekeep/prune_store.h"
#include "storekeep/store_scan.h"
#include "support/manifest_builder.h"
#include "support/native_names.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;

std::string Frame(const std::string& bytes) {
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 1));
  return frame;
}

// Each file under `folder` (links not followed) with its bytes and time of last write.
std::map<std::string, std::pair<std::string, fs::file_time_type>> FilesIn(const std::string& folder) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file())
      files[item.path().lexically_relative(folder).generic_string()] = {ReadFileBytes(item.path()),
                                                                          fs::last_write_time(item.path())};
  return files;
}

TEST(StoreLinksTest, AFolderSwappedForALinkIsNeverEntered) {
  if (!PosixSystem) GTEST_SKIP() << "needs POSIX symbolic links";
  const TempDir dir;
  const std::string store = dir.File("store"), outside = dir.File("outside/ab");
  const std::string chunk = "ab" + std::string(38, '1');
  fs::create_directories(store + "/ab");
  WriteFileBytes(store + "/ab/" + chunk, Frame("in the store"));
  // Outside: old files whose names prune would remove or put back and check would read,
  // none of them an intact chunk.
  fs::create_directories(outside);
  for (const std::string& name : {chunk, "ab" + std::string(38, '2'), chunk + ".tmp-7-1", chunk + ".pruning-7-1",
                                  "ab" + std::string(38, '3') + ".pruning-7-2"}) {
    WriteFileBytes(outside + "/" + name, Frame("outside " + name));
    fs::last_write_time(outside + "/" + name, fs::file_time_type::clock::now() - std::chrono::hours(48));
  }
  const auto before = FilesIn(dir.File("outside"));

  const StoreTop top = ListStoreTop(Native(store));
  ASSERT_EQ(top.subfolders, std::vector<std::string>{"ab"});
  fs::rename(store + "/ab", dir.File("moved"));
  fs::create_directory_symlink(outside, store + "/ab");

  PruneOptions options;
  const PruneCutoff cutoff{FileClockNow(), {}};
  const PruneTotals pruned = PruneStore(Native(store), top, {}, cutoff, options, [](const std::vector<Removal>& removals) {
    for (const Removal& removal : removals) ADD_FAILURE() << "removed " << removal.name;
  });
  EXPECT_EQ(pruned.removed_files, 0u);
  EXPECT_EQ(pruned.kept_files, 0u);
  EXPECT_EQ(FilesIn(dir.File("outside")), before);

  const CheckResult checked = CheckStore(Native(store), top, {}, false);
  EXPECT_EQ(checked.totals.files, 0u);
  ASSERT_EQ(checked.findings.size(), 1u);
  EXPECT_EQ(checked.findings[0].name, "ab/");
  EXPECT_EQ(checked.findings[0].kind, FindingKind::Unreadable);
  EXPECT_EQ(FilesIn(dir.File("outside")), before);
  EXPECT_TRUE(fs::is_symlink(store + "/ab"));

  // Swapped after the folder was opened for prune's actions: they reach the folder held,
  // wherever it went, never the link's target.
  fs::remove(store + "/ab");
  fs::rename(dir.File("moved"), store + "/ab");
  const BeneathRoot root(Native(store).c_str(), store);
  const HeldFolder held(root, Native("ab"));
  ASSERT_EQ(held.error, 0);
  fs::rename(store + "/ab", store + "/cd");
  fs::create_directory_symlink(outside, store + "/ab");

  const NativePath name = Native(chunk), aside = Native(chunk + ".pruning-1-1");
  EXPECT_EQ(TimedStatusIn(held, name.c_str()).size, Frame("in the store").size());
  EXPECT_EQ(RefreshModifiedIn(held, name.c_str()), 0);
  EXPECT_EQ(RenameWithoutReplacingIn(held, name.c_str(), aside.c_str()), 0);
  EXPECT_EQ(RemoveFileIn(held, aside.c_str()), 0);
  EXPECT_FALSE(fs::exists(store + "/cd/" + chunk));
  EXPECT_EQ(FilesIn(dir.File("outside")), before);
  // And a folder that is a link when it is opened is refused.
  const HeldFolder link(root, Native("ab"));
  EXPECT_NE(link.error, 0);
  EXPECT_EQ(link.handle, -1);
}

}  // namespace
