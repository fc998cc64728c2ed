#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "content_manifest.pb.h"
#include "diff/key_table.h"
#include "memory/large_block.h"

// What an update from OLD to NEW costs, by the chunks' SHA-1s: each distinct SHA-1 of NEW's
// chunks is either fetched (OLD has it nowhere) or reused. A SHA-1 that occurs several times
// in NEW counts once, with the sizes of its first occurrence in stored order.
struct ChunkCost {
  uint64_t fetch = 0;
  uint64_t fetch_bytes = 0;             // cb_original summed over the chunks fetched
  uint64_t fetch_bytes_compressed = 0;  // cb_compressed, likewise
  uint64_t reused = 0;
  bool operator==(const ChunkCost&) const = default;
};

// Finds the ChunkCost in steps; steps 1, 3 and 4 work in blocks of entries (EntryRange) that may
// run on several threads at once. Each step starts once the one before has finished:
//   1. CountOld and CountNew, for every block of OLD and NEW;
//   2. Number;
//   3. AddOld, for every block of OLD;
//   4. AddNew, for every block of NEW;
//   5. Cost.
class ChunkCounter {
 public:
  // `shared`: as CompareManifests takes it. The chunks of NEW's shared entries are OLD's, so
  // the table of SHA-1s needs no room for them.
  ChunkCounter(const ContentManifestPayload& old_payload, const ContentManifestPayload& new_payload,
               const std::vector<uint32_t>& shared);
  ChunkCounter(const ChunkCounter&) = delete;
  ChunkCounter& operator=(const ChunkCounter&) = delete;

  void CountOld(size_t block) { old_.Count(block, nullptr); }
  void CountNew(size_t block) { new_own_[block] = new_.Count(block, &shared_); }
  void Number();
  void AddOld(size_t block);
  // `old_of_new` (EntryMatch's) changes no figure: a NEW chunk with the SHA-1 of the chunk at
  // the same place in its entry's match is known to be in OLD without a look in the table.
  // `on_entry(entry)`, when given, is called for each NEW entry of the block just before its
  // chunks are read, so that work on the entry finds them in the cache.
  void AddNew(size_t block, const std::vector<uint32_t>& old_of_new,
              const std::function<void(size_t)>& on_entry = nullptr);
  ChunkCost Cost() const;

  // The total number of chunks of both payloads, after Number.
  size_t chunks() const { return old_.count() + new_.count(); }

 private:
  using Chunk = ContentManifestPayload_FileMapping_ChunkData;

  // A payload's chunks, by number: their position among all its chunks, in stored order.
  struct Side {
    explicit Side(const ContentManifestPayload& payload);
    // Counts the block's chunks; returns those of its entries that `shared`, when given, marks
    // as shared in no way.
    size_t Count(size_t block, const std::vector<uint32_t>* shared);
    void Number();
    size_t count() const { return first.back(); }

    const ContentManifestPayload& payload;
    std::vector<size_t> first;     // of each block's first chunk, and the count at the end
    LargeBlock storage;            // of `chunks`, each written before it is read
    const Chunk** chunks = nullptr;
    std::vector<uint32_t> entry_first;  // of each entry's first chunk
  };

  // Marks the SHA-1 of OLD's chunk `number` as one that NEW has too.
  void MarkReused(uint32_t number);

  std::string_view ShaOf(uint64_t word) const;

  Side old_, new_;
  const std::vector<uint32_t>& shared_;
  std::vector<size_t> new_own_;  // per block of NEW: the chunks of its entries not shared
  std::optional<KeyTable> table_;
  // Per OLD chunk: the number in its SHA-1's word (its own, or that of the chunk with the same
  // SHA-1 that took the word first), filled by AddOld; and on that owner's own word, a mark
  // that NEW has the SHA-1 (the top bit, set by any thread in AddNew). The mark shares the
  // words that AddOld faulted in, in order: a table of marks of its own would fault its pages
  // in at random from every thread at once, and they would queue on the kernel's page lock.
  LargeBlock owner_storage_;
  uint32_t* owner_ = nullptr;
  std::vector<ChunkCost> parts_;  // what each block of NEW adds to the cost
};
