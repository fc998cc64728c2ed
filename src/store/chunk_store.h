#pragma once

// The chunk store and the chunk's compressed form, which manifest-build writes,
// manifest-update reads and manifest-store checks and prunes.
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
//
// Beside the collector (manifest-store prune), which removes the chunks that no kept
// manifest lists and that are older than a grace period, a build keeps what it counts on:
//  - While it works, a build holds a claim at the top of the store (store_names.h: ClaimPrefix),
//    made before it looks at any chunk; the claim's time is the build's start. A prune never
//    removes a file written or refreshed after the start of a build that it found at work.
//  - A build that finds a chunk's file present refreshes its time of last write instead of
//    writing it, and counts on it only when the name is still there after the refresh;
//    when the name is gone (a prune removed it), it writes the chunk again.
//  - A prune removes a chunk's file in two steps: it renames it to HEX.pruning-... (never
//    over anything), looks at its time there, and removes it only when it is still old;
//    when it was refreshed, it renames it back (or drops it, when a build has written HEX
//    again since). A refresh either comes before the rename, and the prune sees it, or after
//    it, and finds the name gone.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "manifest/sha1.h"
#include "platform/native_path.h"
#include "platform/store_files.h"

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
NativePath ChunkStoreName(const Sha1& sha);

struct ChunkStore {
  // The store at `folder`, made when missing (its parent must exist), with this build's
  // claim held in it until the store is destroyed.
  explicit ChunkStore(NativePath folder);
  ChunkStore(const ChunkStore&) = delete;
  ChunkStore& operator=(const ChunkStore&) = delete;

  // True when the chunk's file exists.
  bool Has(const Sha1& sha) const;

  // Writes the chunk's frame unless its file exists, whose time it then refreshes; true
  // when this call put it in place. Raises std::system_error, naming the file, when it
  // cannot be written or refreshed.
  bool Put(const Sha1& sha, std::span<const uint8_t> frame) const;

  // True when the chunk's file is there after a refresh of its time; false when nothing is.
  // Raises std::system_error, naming the file, when the refresh fails otherwise.
  bool Refresh(const NativePath& target) const;

  NativePath folder;
  // ".tmp-" and this process's number, the start of its staged names' suffix.
  std::string staged_prefix;
  // Which of the folders HH this build has made or found, so that each is made once.
  mutable std::array<std::atomic<bool>, 256> subfolder_ready{};
  WorkClaim claim;
};
