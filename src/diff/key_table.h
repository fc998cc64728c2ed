#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "memory/large_block.h"

// A 64-bit hash of `bytes`, the same on every platform of one byte order (MurmurHash64A's
// mixing, 8 bytes at a time). Names and SHA-1s of a manifest need no stronger hash: the table
// below compares the bytes of every key whose hash matches.
inline uint64_t HashBytes(std::string_view bytes) {
  constexpr uint64_t M = 0xc6a4a7935bd1e995ull;
  const char* at = bytes.data();
  size_t left = bytes.size();
  uint64_t hash = 0x8445d61a4e774912ull ^ (left * M);
  for (; left >= 8; at += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    word *= M;
    word ^= word >> 47;
    word *= M;
    hash = (hash ^ word) * M;
  }
  if (left > 0) {
    // The tail as loads of fixed sizes (a SHA-1's is 4 bytes), not a copy of variable length.
    uint64_t word = 0;
    if (left >= 4) {
      uint32_t low, high;
      std::memcpy(&low, at, 4);
      std::memcpy(&high, at + left - 4, 4);
      word = low | uint64_t{high} << ((left - 4) * 8);
    } else {
      for (size_t i = 0; i < left; ++i) word |= uint64_t{static_cast<uint8_t>(at[i])} << (i * 8);
    }
    hash = (hash ^ word) * M;
  }
  hash ^= hash >> 47;
  hash *= M;
  return hash ^ (hash >> 47);
}

// HashBytes for long keys, such as whole payload records: four lanes of 8 bytes each, mixed
// apart and folded together at the end, so that the multiplications of the lanes overlap
// instead of waiting on each other. Just as strong for the table below.
inline uint64_t HashLongBytes(std::string_view bytes) {
  constexpr uint64_t M = 0xc6a4a7935bd1e995ull;
  constexpr size_t Lanes = 4;
  if (bytes.size() < 8 * Lanes) return HashBytes(bytes);
  uint64_t lanes[Lanes] = {0x8445d61a4e774912ull, 0x1b873593cc9e2d51ull, 0xe6546b64a1b2c3d4ull, 0x85ebca6b27d4eb2full};
  const char* at = bytes.data();
  size_t left = bytes.size();
  for (; left >= 8 * Lanes; at += 8 * Lanes, left -= 8 * Lanes) {
    for (size_t lane = 0; lane < Lanes; ++lane) {
      uint64_t word;
      std::memcpy(&word, at + 8 * lane, 8);
      word *= M;
      word ^= word >> 47;
      word *= M;
      lanes[lane] = (lanes[lane] ^ word) * M;
    }
  }
  uint64_t hash = HashBytes(std::string_view(at, left)) ^ (bytes.size() * M);
  for (const uint64_t lane : lanes) {
    hash = (hash ^ lane) * M;
    hash ^= hash >> 47;
  }
  return hash;
}

// A set of byte strings for one comparison, filled by several threads at once without locks:
// open addressing with linear probing over 64-bit words, each claimed by compare-and-swap.
// It holds none of the keys' bytes, which stay in the decoded messages: a word in use holds
// the high half of its key's hash, InUse, and 31 bits of the caller's, which say where the
// key's bytes are (an entry's or a chunk's number) and may carry flags. Words are never
// emptied, so a key keeps its slot; the caller's bits may change (Word).
class KeyTable {
 public:
  static constexpr uint64_t InUse = uint64_t{1} << 31;
  static constexpr uint64_t CallerBits = InUse - 1;

  // Room for `keys` distinct keys, filled to 2/3 at most.
  explicit KeyTable(size_t keys);

  size_t slots() const { return mask_ + 1; }

  // The word of `slot`, for atomic operations on the caller's bits.
  std::atomic_ref<uint64_t> Word(size_t slot) const { return std::atomic_ref<uint64_t>(words_[slot]); }

  struct Slot {
    size_t slot;
    uint64_t word;  // as found, or as stored when `added`
    bool added;
  };

  // Starts loading the first slot that FindOrAdd and Find look at for `hash`: a run that
  // prefetches a few keys ahead has several of the table's cache misses on the way at once.
  // For FindOrAdd, the slot comes ready to be written.
  void Prefetch(uint64_t hash) const { __builtin_prefetch(&words_[hash & mask_], 0); }
  void PrefetchToWrite(uint64_t hash) const { __builtin_prefetch(&words_[hash & mask_], 1); }

  // The slot of the key with `hash` for which `same(word)` is true, or, when there is none, a
  // free slot now holding `caller` (CallerBits only) for it. `same` gets only words in use
  // whose hash matches. REQUIRES: no more distinct keys than the constructor was given.
  template <typename Same>
  Slot FindOrAdd(uint64_t hash, uint64_t caller, const Same& same) {
    const uint64_t wanted = (hash & ~uint64_t{0xffffffff}) | InUse | (caller & CallerBits);
    for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      std::atomic_ref<uint64_t> word(words_[slot]);
      uint64_t found = word.load(std::memory_order_acquire);
      if (found == 0) {
        // The release makes what the caller wrote for its key visible to whoever reads the word.
        if (word.compare_exchange_strong(found, wanted, std::memory_order_acq_rel, std::memory_order_acquire))
          return {slot, wanted, true};
        // Another thread took the slot first, maybe for this very key.
      }
      if (SameHash(found, hash) && same(found)) return {slot, found, false};
    }
  }

  // The slot of the key with `hash` for which `same(word)` is true, or SIZE_MAX.
  template <typename Same>
  size_t Find(uint64_t hash, const Same& same) const {
    for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const uint64_t found = std::atomic_ref<uint64_t>(words_[slot]).load(std::memory_order_acquire);
      if (found == 0) return SIZE_MAX;
      if (SameHash(found, hash) && same(found)) return slot;
    }
  }

 private:
  static bool SameHash(uint64_t word, uint64_t hash) { return (word ^ hash) >> 32 == 0; }

  LargeBlock block_;
  uint64_t* words_ = nullptr;
  size_t mask_ = 0;
};
