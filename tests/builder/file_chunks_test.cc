#include "builder/file_chunks.h"

#include <gtest/gtest.h>

#include "manifest/integrity.h"
#include "messages/messages.h"
#include "platform/item_info.h"
#include "support/depot_builder.h"
#include "support/expect_error.h"
#include "support/manifest_builder.h"
#include "support/native_names.h"
#include "support/run_tool.h"

// A file whose size or time of last write differs, at the end of its reading, from what its
// listing said has changed while it was read: the build stops, naming it.
TEST(FileChunks, AFileThatChangedWhileItWasReadIsRefused) {
  TempDir dir;
  const std::string name = dir.File("data");
  WriteFileBytes(name, PatternBytes(3 << 20, 1));
  const NativePath path = Native(name);
  const ItemInfo info = InspectItem(path.c_str(), name);
  for (const bool content : {false, true}) {
    for (const int64_t shift : {0, 1}) {
      SCOPED_TRACE(content * 2 + shift);
      ContentManifestPayload payload;
      ContentManifestPayload_FileMapping* entry = payload.add_mappings();
      FileStamp listed = info.stamp;
      listed.modified += shift;
      entry->set_size(listed.size + (1 - shift));  // the size that the listing said
      listed.size = entry->size();
      const std::vector<FileToChunk> files{{entry, &path, listed}};
      ExpectError([&] { ChunkFiles(files, {content, 64 << 10}, nullptr, false); }, typeid(std::runtime_error),
                  name + ": " + ChangedWhileReadMessage);
    }
  }
}

TEST(FileChunks, ChunksTileTheFileWithTheirHashesAndFrames) {
  TempDir dir;
  const std::string name = dir.File("data");
  const std::string bytes = PatternBytes((20 << 20) + 5, 3);  // larger than one task reads whole
  WriteFileBytes(name, bytes);
  const NativePath path = Native(name);
  const ItemInfo info = InspectItem(path.c_str(), name);
  for (const bool content : {false, true}) {
    SCOPED_TRACE(content);
    ContentManifestPayload payload;
    ContentManifestPayload_FileMapping* entry = payload.add_mappings();
    entry->set_size(bytes.size());
    const ChunkTotals totals = ChunkFiles({{entry, &path, info.stamp}}, {content, 1 << 20}, nullptr, false);
    EXPECT_EQ(entry->sha_content(), Sha1(bytes));
    EXPECT_EQ(totals.chunks, static_cast<uint64_t>(entry->chunks_size()));
    EXPECT_EQ(totals.unique_chunks, totals.chunks);
    EXPECT_EQ(totals.chunks_written, 0u);
    uint64_t offset = 0, compressed = 0;
    for (const auto& chunk : entry->chunks()) {
      ASSERT_EQ(chunk.offset(), offset);
      const std::string_view piece = std::string_view(bytes).substr(offset, chunk.cb_original());
      EXPECT_EQ(chunk.sha(), Sha1(piece));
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
