// CompareManifests on payloads large enough to be compared in blocks on several threads,
// against a plain model of the same rules: names matched k-th to k-th through ordered maps,
// chunk SHA-1s counted through sets. The pairs are random, from fixed seeds, with names and
// SHA-1s drawn from small pools so that duplicates meet across blocks and threads.
#include "diff/compare.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>

#include "diff/entry_change.h"
#include "support/manifest_builder.h"

namespace {

using FileMapping = ContentManifestPayload_FileMapping;
using Chunk = ContentManifestPayload_FileMapping_ChunkData;

// The pool sizes set how often things repeat: 30000 entries over 3000 names meet each name about
// ten times. The sizes must be above 0, because Below takes a remainder by them.
struct Pools {
  size_t names;
  size_t shas;   // of OLD's chunks, and of some of NEW's
  size_t fresh;  // of the chunks that NEW changes, none of them in OLD
  bool odd_sha_lengths;  // SHA-1 fields of 0 to 24 bytes, as a damaged payload may hold
};

// Makes both payloads from one engine, so the order of the draws is part of the data: a draw added
// anywhere shifts the ones after it. Equal seeds, pools and calls give equal pairs, which keeps a
// failure repeatable.
class RandomPair {
 public:
  RandomPair(uint64_t seed, Pools pools) : random_(seed), pools_(pools) {}

  std::string Name() { return "dir_" + std::to_string(Below(pools_.names)) + "/file.bin"; }

  std::string Sha(bool fresh) {
    // Fresh numbers begin where OLD's range ends: with pools of 40 and 20, OLD draws 0 to 39 and
    // fresh ones are 40 to 59.
    const uint64_t which = fresh ? pools_.shas + Below(pools_.fresh) : Below(pools_.shas);
    // The length follows from the number, so a number drawn again gives the same SHA-1. With odd
    // lengths, 0, 25 and 50 give an empty one, and 24 and 49 the longest.
    const size_t length = pools_.odd_sha_lengths ? which % 25 : 20;
    std::string sha(length, '\0');
    for (size_t i = 0; i < length; ++i) sha[i] = static_cast<char>((which * 131 + i * 7) >> (i % 3));
    return sha;
  }

  void AddChunks(FileMapping* entry, bool fresh) {
    // 0 to 6 chunks. An entry may have none, which is why Derive tests chunks_size() before it
    // picks one.
    const uint64_t count = Below(7);
    for (uint64_t i = 0; i < count; ++i) {
      Chunk* chunk = entry->add_chunks();
      chunk->set_sha(Sha(fresh && Below(2) == 0));
      chunk->set_offset(i << 20);
      // Drawn apart from the SHA-1, so two chunks with one SHA-1 may differ in size. The bytes to
      // fetch then depend on which of them counts, and the model takes the first in stored order.
      chunk->set_cb_original(static_cast<uint32_t>(1 + Below(1 << 20)));
      chunk->set_cb_compressed(static_cast<uint32_t>(1 + Below(1 << 20)));
    }
  }

  void AddRandomEntry(ContentManifestPayload& payload, bool fresh = false) {
    FileMapping* entry = payload.add_mappings();
    entry->set_filename(Name());
    entry->set_flags(Below(10) == 0 ? 0x40 : static_cast<uint32_t>(Below(4)));
    entry->set_size(Below(1 << 24));
    AddChunks(entry, fresh);
  }

  // NEW from OLD: entries dropped, added, and changed in each way, in stored order.
  void Derive(const ContentManifestPayload& old_payload, ContentManifestPayload& new_payload) {
    for (const FileMapping& old_entry : old_payload.mappings()) {
      // 0 to 4 drops the entry; 5 to 9 puts a new one before it and, as the flag test below has no
      // lower bound, also flips a flag; 10 to 14 flips a flag only; 15 to 19 sets one chunk's
      // SHA-1 if there is a chunk; 20 to 22 sets a link target; 23 and 24 draw new chunks. From 25
      // on, about three in four, the copy stays as it was.
      const uint64_t roll = Below(100);
      if (roll < 5) continue;
      if (roll < 10) AddRandomEntry(new_payload, true);
      FileMapping* entry = new_payload.add_mappings();
      *entry = old_entry;
      if (roll < 15) entry->set_flags(entry->flags() ^ (Below(2) ? 0x40 : 0x08));
      if (roll >= 15 && roll < 20 && entry->chunks_size() > 0)
        entry->mutable_chunks(static_cast<int>(Below(static_cast<uint64_t>(entry->chunks_size()))))->set_sha(Sha(true));
      if (roll >= 20 && roll < 23) entry->set_linktarget(Name());
      if (roll >= 23 && roll < 25) {
        entry->clear_chunks();
        AddChunks(entry, true);
      }
    }
  }

  uint64_t Below(uint64_t bound) { return random_() % bound; }

 private:
  std::mt19937_64 random_;
  Pools pools_;
};

// The same rules, the plain way.
ManifestDiff Model(const ContentManifestPayload& old_payload, const ContentManifestPayload& new_payload) {
  ManifestDiff diff;
  diff.old_entries = static_cast<size_t>(old_payload.mappings_size());
  diff.new_entries = static_cast<size_t>(new_payload.mappings_size());
  // The OLD positions of each name, lowest first. Taking from the front pairs duplicates in order:
  // a name at 2 and 9 in OLD and at 4, 5 and 7 in NEW gives 4 with 2, 5 with 9, and 7 as added.
  std::map<std::string, std::deque<uint32_t>> old_by_name;
  for (int i = 0; i < old_payload.mappings_size(); ++i) old_by_name[old_payload.mappings(i).filename()].push_back(i);
  std::set<uint32_t> matched;
  for (int i = 0; i < new_payload.mappings_size(); ++i) {
    std::deque<uint32_t>& candidates = old_by_name[new_payload.mappings(i).filename()];
    if (candidates.empty()) {
      diff.added.push_back(i);
      continue;
    }
    const uint32_t old_index = candidates.front();
    candidates.pop_front();
    matched.insert(old_index);
    // What counts as a change is left to ChangeOf; the model works out for itself only the pairing
    // and the chunk counts.
    const uint8_t what = ChangeOf(old_payload.mappings(static_cast<int>(old_index)), new_payload.mappings(i));
    if (what != 0)
      diff.changed.push_back({static_cast<uint32_t>(i), old_index, what});
    else
      ++diff.unchanged;
  }
  for (int i = 0; i < old_payload.mappings_size(); ++i)
    if (!matched.count(i)) diff.removed.push_back(i);

  std::set<std::string> old_shas;
  for (const FileMapping& entry : old_payload.mappings())
    for (const Chunk& chunk : entry.chunks()) old_shas.insert(chunk.sha());
  std::set<std::string> seen;
  for (const FileMapping& entry : new_payload.mappings()) {
    for (const Chunk& chunk : entry.chunks()) {
      // A distinct SHA-1 counts once, by its first chunk in NEW: one that occurs three times and
      // is not in OLD adds 1 to `fetch` and the sizes of the first chunk alone.
      if (!seen.insert(chunk.sha()).second) continue;
      if (old_shas.count(chunk.sha())) {
        ++diff.chunks.reused;
      } else {
        ++diff.chunks.fetch;
        diff.chunks.fetch_bytes += chunk.cb_original();
        diff.chunks.fetch_bytes_compressed += chunk.cb_compressed();
      }
    }
  }
  return diff;
}

void ExpectSameDiff(const ManifestDiff& actual, const ManifestDiff& expected) {
  EXPECT_EQ(actual.old_entries, expected.old_entries);
  EXPECT_EQ(actual.new_entries, expected.new_entries);
  EXPECT_EQ(actual.unchanged, expected.unchanged);
  EXPECT_EQ(actual.added, expected.added);
  EXPECT_EQ(actual.removed, expected.removed);
  // Fatal, because the loop reads both lists by the same index.
  ASSERT_EQ(actual.changed.size(), expected.changed.size());
  for (size_t i = 0; i < actual.changed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual.changed[i].index, expected.changed[i].index);
    EXPECT_EQ(actual.changed[i].old_index, expected.changed[i].old_index);
    EXPECT_EQ(actual.changed[i].what, expected.changed[i].what);
  }
  EXPECT_EQ(actual.chunks, expected.chunks);
}

TEST(CompareManifestsTest, LargeRandomPairsAgreeWithThePlainModel) {
  struct Variant {
    const char* what;
    size_t entries;
    Pools pools;
  };
  // Above 16384 entries the blocks of each pass are shared out to several threads.
  const Variant variants[] = {
      {"few duplicates", 30000, {100000, 200000, 100000, false}},
      {"many duplicate names and SHA-1s", 30000, {3000, 5000, 300, false}},
      {"a few SHA-1s in every block, of any length", 25000, {20000, 40, 20, true}},
      {"small: one thread", 300, {100, 200, 10, false}},
  };
  for (const Variant& variant : variants) {
    for (const uint64_t seed : {1u, 2u}) {
      SCOPED_TRACE(std::string(variant.what) + ", seed " + std::to_string(seed));
      RandomPair random(seed, variant.pools);
      DepotManifest old_manifest, new_manifest;
      for (size_t i = 0; i < variant.entries; ++i) random.AddRandomEntry(old_manifest.payload);
      random.Derive(old_manifest.payload, new_manifest.payload);
      ExpectSameDiff(CompareManifests(old_manifest, new_manifest), Model(old_manifest.payload, new_manifest.payload));
      // The other way round: what was added is removed, and fetched chunks are NEW's.
      ExpectSameDiff(CompareManifests(new_manifest, old_manifest), Model(new_manifest.payload, old_manifest.payload));
    }
  }
}

TEST(CompareManifestsTest, EmptyPayloads) {
  DepotManifest empty, one;
  AddEntry(one.payload, "a", 1, 0, std::string(20, 'x'), 2);
  const ManifestDiff nothing = CompareManifests(empty, empty);
  EXPECT_FALSE(nothing.differs());
  EXPECT_EQ(nothing.chunks, ChunkCost{});
  const ManifestDiff added = CompareManifests(empty, one);
  EXPECT_EQ(added.added, std::vector<uint32_t>{0});
  // The two chunks have distinct SHA-1s, so both count, at 1 MiB and 512 KiB compressed apiece.
  EXPECT_EQ(added.chunks, (ChunkCost{2, 2 * 1048576, 2 * 524288, 0}));
  const ManifestDiff removed = CompareManifests(one, empty);
  EXPECT_EQ(removed.removed, std::vector<uint32_t>{0});
  // The cost is counted over NEW's chunks, and here NEW has none.
  EXPECT_EQ(removed.chunks, ChunkCost{});
}

}  // namespace
