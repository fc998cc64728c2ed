#pragma once

#include <cstddef>
#include <cstdint>

// A forward-only read cursor over the loaded manifest bytes. It borrows them: the buffer
// must outlive the stream and every pointer that Take hands out. Reads test the bound
// before touching anything and raise std::out_of_range("trying to access data beyond end
// of memory stream") with the cursor left where it was.
struct MemoryStream {
  MemoryStream(const uint8_t* data, size_t size) : begin(data), end(data + size), cursor(data) {}

  // The next `n` bytes, in place; the cursor moves past them. Take(0) always succeeds.
  const uint8_t* Take(size_t n);

  // The next 4 bytes as a little-endian value, at any alignment.
  uint32_t ReadUInt32();

  const uint8_t* begin;
  const uint8_t* end;
  const uint8_t* cursor;
};

// The little-endian 32-bit value stored at `p`.
inline uint32_t DecodeUInt32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
