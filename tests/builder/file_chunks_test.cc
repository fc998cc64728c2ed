#include "builder/file_chunks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "builder/folder_walk.h"
#include "manifest/integrity.h"
#include "messages/messages.h"
#include "platform/item_info.h"
#include "support/depot_builder.h"
#include "support/expect_error.h"
#include "support/manifest_builder.h"
#include "support/native_names.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;

// The stamp of the file `name` of the folder `root` as the walk lists it.
FileStamp ListedStamp(const BeneathRoot& root, const std::string& name) {
  const ItemListing listing = ListItemsBeneath(root, NativePath());
  EXPECT_EQ(listing.error, 0);
  for (const ListedItem& item : listing.items)
    if (item.name == Native(name)) return item.info.stamp;
  ADD_FAILURE() << "no " << name;
  return {};
}

// `folder` and `name` joined as the error lines show a path beneath a folder.
std::string Beneath(const std::string& folder, const std::string& name) {
  return folder + (PosixSystem ? "/" : "\\") + name;
}

// Chunks the one file `relative` of `root`, listed with `stamp`.
ChunkTotals ChunkOne(const BeneathRoot& root, const NativePath& relative, const FileStamp& stamp, bool content,
                     ContentManifestPayload& payload) {
  ContentManifestPayload_FileMapping* entry = payload.add_mappings();
  entry->set_size(stamp.size);
  return ChunkFiles(root, {{entry, &relative, stamp}}, {content, 64 << 10}, 3, nullptr, false);
}

}  // namespace

// A file whose size, time of last write or time of last change differs, at the end of its
// reading, from what its listing said has changed while it was read: the build stops,
// naming it.
TEST(FileChunks, AFileThatChangedWhileItWasReadIsRefused) {
  TempDir dir;
  WriteFileBytes(dir.File("data"), PatternBytes(3 << 20, 1));
  const BeneathRoot root(Native(dir.path).c_str(), dir.path);
  const FileStamp listed = ListedStamp(root, "data");
  const struct {
    const char* what;
    FileStamp stamp;
  } cases[] = {{"size", {listed.size + 1, listed.modified, listed.changed, listed.identity}},
               {"modified", {listed.size, listed.modified + 1, listed.changed, listed.identity}},
               {"changed", {listed.size, listed.modified, listed.changed - 1, listed.identity}},
               {"another file", {listed.size, listed.modified, listed.changed, listed.identity + 1}}};
  for (const bool content : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (content ? ", content" : ", fixed"));
      ContentManifestPayload payload;
      ExpectError([&] { ChunkOne(root, Native("data"), c.stamp, content, payload); }, typeid(std::runtime_error),
                  Beneath(dir.path, "data") + ": " + ChangedWhileReadMessage);
    }
}

// A file rewritten in place at its size, its time of last write put back (as `rsync
// --inplace -t` leaves it), after it was listed: its time of last change tells.
TEST(FileChunks, AFileRewrittenInPlaceWithItsTimePutBackIsRefused) {
  TempDir dir;
  WriteFileBytes(dir.File("data"), PatternBytes(100000, 1));
  const fs::file_time_type written = fs::last_write_time(dir.File("data"));
  const BeneathRoot root(Native(dir.path).c_str(), dir.path);
  const FileStamp listed = ListedStamp(root, "data");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the file system's clock tick
  {
    std::fstream file(dir.File("data"), std::ios::in | std::ios::out | std::ios::binary);
    file.write("changed", 7);
  }
  fs::last_write_time(dir.File("data"), written);
  ContentManifestPayload payload;
  ExpectError([&] { ChunkOne(root, Native("data"), listed, false, payload); }, typeid(std::runtime_error),
              Beneath(dir.path, "data") + ": " + ChangedWhileReadMessage);
}

// A folder swapped for a link after its listing, to a folder outside with a file of the same
// name, size and time of last write: the file is opened beneath the build's folder through
// no link, so nothing outside is read.
TEST(FileChunks, AFolderSwappedForALinkAfterTheListingLeadsNowhere) {
  if (!PosixSystem) GTEST_SKIP() << "needs POSIX symbolic links";
  TempDir dir;
  const std::string bytes = PatternBytes(5000, 2);
  fs::create_directories(dir.File("depot/sub"));
  fs::create_directories(dir.File("secret"));
  WriteFileBytes(dir.File("depot/sub/shadow"), bytes);
  WriteFileBytes(dir.File("secret/shadow"), PatternBytes(5000, 3));
  fs::last_write_time(dir.File("secret/shadow"), fs::last_write_time(dir.File("depot/sub/shadow")));
  const BeneathRoot root(Native(dir.File("depot")).c_str(), dir.File("depot"));
  std::vector<WalkEntry> walked = WalkFolder(root, {});
  ASSERT_EQ(walked.size(), 2u);
  ASSERT_EQ(walked[1].name, "sub/shadow");
  fs::rename(dir.File("depot/sub"), dir.File("depot/old"));
  fs::create_directory_symlink("../secret", dir.File("depot/sub"));
  for (const bool content : {false, true}) {
    SCOPED_TRACE(content);
    ContentManifestPayload payload;
    ExpectError([&] { ChunkOne(root, walked[1].relative, walked[1].info.stamp, content, payload); },
                typeid(std::runtime_error), dir.File("depot/sub/shadow") + ": " + ChangedWhileReadMessage);
  }
}

TEST(FileChunks, ChunksTileTheFileWithTheirHashesAndFrames) {
  TempDir dir;
  const std::string bytes = PatternBytes((20 << 20) + 5, 3);  // larger than one task reads whole
  WriteFileBytes(dir.File("data"), bytes);
  const BeneathRoot root(Native(dir.path).c_str(), dir.path);
  const FileStamp stamp = ListedStamp(root, "data");
  const NativePath relative = Native("data");
  for (const bool content : {false, true}) {
    SCOPED_TRACE(content);
    ContentManifestPayload payload;
    ContentManifestPayload_FileMapping* entry = payload.add_mappings();
    entry->set_size(bytes.size());
    const ChunkTotals totals = ChunkFiles(root, {{entry, &relative, stamp}}, {content, 1 << 20}, 1, nullptr, false);
    EXPECT_EQ(entry->sha_content(), Sha1Bytes(bytes));
    EXPECT_EQ(totals.chunks, static_cast<uint64_t>(entry->chunks_size()));
    EXPECT_EQ(totals.unique_chunks, totals.chunks);
    EXPECT_EQ(totals.chunks_written, 0u);
    uint64_t offset = 0, compressed = 0;
    for (const auto& chunk : entry->chunks()) {
      ASSERT_EQ(chunk.offset(), offset);
      const std::string_view piece = std::string_view(bytes).substr(offset, chunk.cb_original());
      EXPECT_EQ(chunk.sha(), Sha1Bytes(piece));
      EXPECT_EQ(chunk.crc(), Crc32(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
      EXPECT_GT(chunk.cb_compressed(), chunk.cb_original());  // the pattern does not compress
      offset += chunk.cb_original();
      compressed += chunk.cb_compressed();
    }
    EXPECT_EQ(offset, bytes.size());
    EXPECT_EQ(totals.compressed_bytes, compressed);
    if (!content) {
      EXPECT_EQ(entry->chunks_size(), 21);
    }
  }
}
