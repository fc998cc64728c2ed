/*
 * Builds manifest entries in memory and checks which plan PlanContentCheck picks for each and how
 * many bytes BytesToCheck then counts. No file is read: the outcome rests on the entry's size, its
 * chunk ranges and the lengths of its hashes. Entry makes the input, and one table pairs it with
 * the expected plan and byte count.
 */
#include "tree/content_check.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Chunks = std::vector<std::pair<uint64_t, uint32_t>>;  // offset, cb_original

// The hashes are filler, since only their lengths matter here. A content_sha_size of 0 leaves the
// whole-file hash unset, and chunks keep the order given, which the out-of-order case relies on.
ContentManifestPayload_FileMapping Entry(uint64_t size, const Chunks& chunks, size_t sha_size = 20,
                                         size_t content_sha_size = 20) {
  ContentManifestPayload_FileMapping entry;
  entry.set_size(size);
  if (content_sha_size > 0) entry.set_sha_content(std::string(content_sha_size, 'c'));
  for (const auto& [offset, length] : chunks) {
    auto* chunk = entry.add_chunks();
    chunk->set_offset(offset);
    chunk->set_cb_original(length);
    chunk->set_sha(std::string(sha_size, 's'));
  }
  return entry;
}

TEST(ContentPlanTest, ChunksDecideOnlyWhenTheyTileTheFile) {
  struct Case {
    const char* what;
    ContentManifestPayload_FileMapping entry;
    ContentPlan plan;
    // Under Sequential this is the usable chunks plus one pass for the whole-file hash: the gap
    // case gives 10 + 10 + 30 = 50. A chunk that ends past the file adds nothing, so {0, 10} and
    // {10, 30} in 30 bytes give 10 + 30.
    uint64_t bytes;  // BytesToCheck
  };
  const Case cases[] = {
      {"in order", Entry(30, {{0, 10}, {10, 10}, {20, 10}}), ContentPlan::Chunks, 30},
      {"out of order", Entry(30, {{20, 10}, {0, 10}, {10, 10}}), ContentPlan::Chunks, 30},
      {"a gap", Entry(30, {{0, 10}, {20, 10}}), ContentPlan::Sequential, 20 + 30},
      {"an overlap: no chunk is read", Entry(30, {{0, 20}, {10, 20}}), ContentPlan::WholeFile, 30},
      {"an overlap and no whole-file hash", Entry(30, {{0, 20}, {10, 20}}, 20, 0), ContentPlan::WholeFile, 0},
      {"an overlap and a chunk past the end", Entry(30, {{0, 20}, {10, 20}, {25, 10}}), ContentPlan::WholeFile, 0},
      {"chunks past the end overlap nothing", Entry(30, {{0, 10}, {10, 10}, {5, 30}}), ContentPlan::Sequential,
       20 + 30},
      {"the same chunk twice", Entry(30, {{0, 30}, {0, 30}}), ContentPlan::WholeFile, 30},
      {"short of the end", Entry(30, {{0, 10}, {10, 10}}), ContentPlan::Sequential, 20 + 30},
      {"past the end", Entry(30, {{0, 10}, {10, 30}}), ContentPlan::Sequential, 10 + 30},
      {"a zero-length chunk", Entry(10, {{0, 10}, {10, 0}}), ContentPlan::Sequential, 10 + 10},
      {"a hash of another length", Entry(30, {{0, 30}}, 16), ContentPlan::Sequential, 30},
      {"nothing but the size", Entry(30, {{0, 30}}, 16, 0), ContentPlan::Nothing, 0},
      {"no chunks, a whole-file hash", Entry(30, {}), ContentPlan::Sequential, 30},
      {"an empty file with no chunks", Entry(0, {}, 20, 0), ContentPlan::Nothing, 0},
      {"an empty file with no chunks and any whole-file hash", Entry(0, {}), ContentPlan::Nothing, 0},
      {"a chunk that claims 4 GiB", Entry(30, {{0, 0xFFFFFFFF}}), ContentPlan::Sequential, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PlanContentCheck(c.entry), c.plan);
    // Takes the expected plan, not the one just computed, so a wrong plan does not also upset the
    // byte count.
    EXPECT_EQ(BytesToCheck(c.entry, c.plan), c.bytes);
  }
}

}  // namespace
