#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Where the bytes of a chunk go as they are read, in order, `size` bytes at a time at
// `offset` within the chunk. The bytes are checked against the chunk's SHA-1 only after the
// last piece: a sink writes them where a failed check does no harm (the staged copy, whose
// range the next source overwrites).
using ChunkSink = std::function<void(uint64_t offset, const uint8_t* data, size_t size)>;

// Each piece of a chunk is at most this long: the buffers of a read cost no more for a
// chunk that claims 4 GiB than for any other.
inline constexpr uint32_t ChunkPiece = uint32_t{1} << 20;
