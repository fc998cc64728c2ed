#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "manifest/sha1.h"

// The distinct chunks of a build by their SHA-1, shared by the threads that hash them: the
// first thread to Claim a SHA-1 compresses that chunk and records its frame's length; every
// other chunk with that SHA-1 takes the length from here once the threads are done. The
// table is split into shards, each with its own lock, so that threads seldom wait.
class DistinctChunks {
 public:
  // True for the first call with `sha`.
  bool Claim(const Sha1& sha) {
    Shard& shard = ShardOf(sha);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    return shard.sizes.emplace(sha, 0).second;
  }

  void SetCompressedSize(const Sha1& sha, uint32_t size) {
    Shard& shard = ShardOf(sha);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    shard.sizes[sha] = size;
  }

  // For after the threads: the frame length of a claimed SHA-1.
  uint32_t CompressedSize(const Sha1& sha) const {
    const Shard& shard = shards_[ShardIndex(sha)];
    return shard.sizes.at(sha);
  }

  // For after the threads: the number of distinct chunks and the sum of their frames' lengths.
  uint64_t Count() const {
    uint64_t count = 0;
    for (const Shard& shard : shards_) count += shard.sizes.size();
    return count;
  }
  uint64_t CompressedBytes() const {
    uint64_t bytes = 0;
    for (const Shard& shard : shards_)
      for (const auto& [sha, size] : shard.sizes) bytes += size;
    return bytes;
  }

 private:
  struct Shard {
    std::mutex mutex;
    std::unordered_map<Sha1, uint32_t> sizes;
  };

  static size_t ShardIndex(const Sha1& sha) { return sha.bytes[0] % ShardCount; }
  Shard& ShardOf(const Sha1& sha) { return shards_[ShardIndex(sha)]; }

  static constexpr size_t ShardCount = 64;
  std::array<Shard, ShardCount> shards_;
};
