#pragma once

#include <cstddef>
#include <cstdint>

// One owned, uninitialised block of memory for the big one-shot buffers of a run: the
// loaded manifest file and the blocks of the decode arena. Blocks of LargeBlockThreshold
// bytes and more are whole pages straight from the system (AllocatePages), advised for huge
// pages; smaller ones come from the heap. Sanitizer builds always use the heap so that every byte past the end of a
// block is a reported overflow.
class LargeBlock {
 public:
  static constexpr size_t LargeBlockThreshold = size_t{1} << 20;

  LargeBlock() = default;
  explicit LargeBlock(size_t size);  // raises std::bad_alloc
  // A block of `size` zero bytes. Pages from the system come zeroed and fault in only where
  // touched; a block from the heap is cleared here.
  static LargeBlock Zeroed(size_t size);  // raises std::bad_alloc
  LargeBlock(LargeBlock&& other) noexcept;
  LargeBlock& operator=(LargeBlock&& other) noexcept;
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;
  ~LargeBlock() { Release(); }

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  // Hands the whole pages within [begin, end) back to the system, so that they stop counting
  // in the process's memory; afterwards nothing may read those bytes. Blocks from the heap
  // keep them; under AddressSanitizer all of [begin, end) becomes unreadable instead, until
  // the block goes. REQUIRES: the range lies within the block.
  void Discard(const uint8_t* begin, const uint8_t* end) const noexcept;

  // The raw pair behind the class, for allocators that keep the size themselves.
  static void* Allocate(size_t size);  // raises std::bad_alloc
  static void Free(void* block, size_t size) noexcept;

 private:
  void Release() noexcept;

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};
