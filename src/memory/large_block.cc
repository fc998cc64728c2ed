#include "memory/large_block.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "platform/process.h"
#include "platform/sanitized_build.h"

namespace {

bool Mapped(size_t size) { return !SanitizedBuild && size >= LargeBlock::LargeBlockThreshold; }

}  // namespace

void* LargeBlock::Allocate(size_t size) {
  return Mapped(size) ? AllocatePages(size) : ::operator new(size);
}

void LargeBlock::Free(void* block, size_t size) noexcept {
  if (block == nullptr) return;
  if (Mapped(size))
    FreePages(block, size);
  else
    ::operator delete(block);
}

void LargeBlock::Discard(const uint8_t* begin, const uint8_t* end) const noexcept {
  // Sanitizer builds keep every block on the heap; AddressSanitizer then reports any read.
  PoisonBytes(begin, static_cast<size_t>(end - begin));
  if (!Mapped(size_)) return;
  const uintptr_t page = PageSize();
  // Rounds inward, so bytes sharing a page with the range's neighbours survive: with 4096-byte
  // pages, 5000 to 13000 becomes 8192 to 12288, one page.
  const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
  const uintptr_t last = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
  // A range inside one page rounds to first above last, where the unsigned difference would wrap
  // to a huge length.
  if (first < last) DiscardPages(reinterpret_cast<void*>(first), last - first);
}

LargeBlock::LargeBlock(size_t size) : data_(static_cast<uint8_t*>(Allocate(size))), size_(size) {}

LargeBlock LargeBlock::Zeroed(size_t size) {
  LargeBlock block(size);
  if (!Mapped(size)) std::memset(block.data_, 0, size);
  return block;
}

LargeBlock::LargeBlock(LargeBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LargeBlock& LargeBlock::operator=(LargeBlock&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void LargeBlock::Release() noexcept {
  // Lifts what Discard poisoned while the size is still known, before the memory goes back for
  // reuse.
  UnpoisonBytes(data_, size_);
  Free(data_, size_);
  data_ = nullptr;
  size_ = 0;
}
