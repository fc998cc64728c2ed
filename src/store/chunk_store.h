#pragma once

// The chunk store and the chunk's compressed form, which manifest-build writes and
// manifest-update reads.
//
// A chunk's compressed form is exactly one zstd frame of its bytes: the build's compression
// level (DefaultCompressionLevel unless chosen), the frame's content size in its header, no
// checksum, no dictionary.
// A chunk's cb_compressed in a manifest is that frame's length, store or not.
//
// A store is a folder DIR holding each distinct chunk as the file DIR/HH/HEX, where HEX is
// the chunk's SHA-1 in 40 lower-case hex digits and HH its first two; the file holds exactly
// the frame. A chunk gets the name HEX only when whole, and never over an existing HEX: it is
// written to an unnamed file of DIR/HH/ that is then linked to HEX (Linux), or, where the file
// system has no unnamed files, to a staged name in DIR/HH/ (HEX, then ".tmp-", the process's
// number and a serial number) renamed to HEX. A present name is a complete chunk, even when
// builds write into one store at once or one is killed. Staged names of killed builds may be
// left behind; nothing reads them.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/native_path.h"

// zstd's own default: a release is built once and fetched by every client, so the frames'
// size counts for more than the build's time. On a folder of system libraries (1.9 GiB)
// level 3 makes the store about a tenth smaller than level 1 does (a compression ratio of
// 4.02 against 3.67) for a build about 1.3 times as long (bench/README.md has the figures).
constexpr int DefaultCompressionLevel = 3;

// The levels a build may choose: zstd's standard ones, without the slow "ultra" levels.
constexpr int MinCompressionLevel = 1, MaxCompressionLevel = 19;

// Compresses chunks into frames, one thread's worth: owns a zstd context and the frame's
// buffer, both reused from chunk to chunk.
struct ChunkCompressor {
  explicit ChunkCompressor(int level = DefaultCompressionLevel);
  ChunkCompressor(const ChunkCompressor&) = delete;
  ChunkCompressor& operator=(const ChunkCompressor&) = delete;
  ~ChunkCompressor();

  // The frame of `bytes`, valid until the next call. Raises std::runtime_error when zstd fails.
  std::span<const uint8_t> Compress(std::span<const uint8_t> bytes);

  void* context;
  std::vector<uint8_t> frame;
};

// The store's name of a chunk: "HH/HEX" with '/' or the native separator.
NativePath ChunkStoreName(std::span<const uint8_t, 20> sha);

struct ChunkStore {
  // The store at `folder`, made when missing (its parent must exist).
  explicit ChunkStore(NativePath folder);
  ChunkStore(const ChunkStore&) = delete;
  ChunkStore& operator=(const ChunkStore&) = delete;

  // True when the chunk's file exists.
  bool Has(std::span<const uint8_t, 20> sha) const;

  // Writes the chunk's frame unless its file exists; true when this call put it in place.
  // Raises std::system_error, naming the file, when it cannot be written.
  bool Put(std::span<const uint8_t, 20> sha, std::span<const uint8_t> frame) const;

  NativePath folder;
  // ".tmp-" and this process's number, the start of its staged names' suffix.
  std::string staged_prefix;
  // Which of the folders HH this build has made or found, so that each is made once.
  mutable std::array<std::atomic<bool>, 256> subfolder_ready{};
};
