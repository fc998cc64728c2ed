#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "manifest/sha1.h"
#include "store/chunk_sink.h"

// The check of one stored frame against the chunk it should hold: exactly one zstd frame,
// its header giving the content size, its content that many bytes with the chunk's SHA-1.
// The decoder's window is capped at the content size (a chunk never needs a window larger
// than itself), and at zstd's default limit of 128 MiB: a frame that asks for more is
// refused before any memory is taken for it.

// Reads `count` bytes at `offset` of the stored file into `destination`: 0, or the system's
// code when they cannot be read (the file ends early: -1).
using FrameBytes = std::function<int(uint64_t offset, uint8_t* destination, uint32_t count)>;

enum class FrameVerdict {
  Intact,
  NotOneFrame,  // not a zstd frame, more than one, a frame cut short or one that does not decode
  OtherSize,    // the header gives no content size, or another than the chunk's, or the content is longer or shorter
  OtherBytes,   // the content has another SHA-1
  Unreadable,   // the file could not be read: `error` says why
};

struct FrameCheck {
  FrameVerdict verdict = FrameVerdict::Intact;
  uint64_t content_size = 0;  // as the header gives it, when it does
  int error = 0;
};

// The content sizes a store's frame may give: those of a manifest's chunks, 32-bit.
inline constexpr uint64_t MaxChunkContentSize = UINT32_MAX;

// Decodes the `size` bytes of a stored frame, read through `bytes` in pieces of 128 KiB, and
// checks them against the chunk of SHA-1 `sha` and content size `expected_size` (any up to
// MaxChunkContentSize when not given: the header's). Passes the content to `sink` as it is
// decoded, when a sink is given: only an Intact verdict makes those bytes the chunk's. Only
// the sink's errors, and running out of memory, raise.
FrameCheck CheckStoredFrame(const FrameBytes& bytes, uint64_t size, const Sha1& sha,
                            std::optional<uint64_t> expected_size, const ChunkSink* sink = nullptr);

// The content size that a frame's header, the first bytes of a stored file, gives; nothing
// when it gives none or is not a zstd frame's header.
std::optional<uint64_t> FrameContentSize(std::span<const uint8_t> header);
