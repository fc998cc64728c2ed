/*
 * Serves big blocks from anonymous mappings and the others from operator new, and can give a
 * mapped block's pages back early. The size alone decides the kind, and no flag records it, so
 * Free must get the size that Allocate got. An owner that is moved from or released holds null and
 * 0, which makes a further release harmless.
 */
#include "manifest/large_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include <new>
#include <utility>

#include "manifest/sanitized_build.h"

namespace {

bool Mapped(size_t size) { return !SanitizedBuild && size >= LargeBlock::LargeBlockThreshold; }

}  // namespace

void* LargeBlock::Allocate(size_t size) {
  if (!Mapped(size)) return ::operator new(size);
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  // Advice only: where the kernel has no transparent huge pages the block still works.
  madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void LargeBlock::Free(void* block, size_t size) noexcept {
  if (block == nullptr) return;
  if (Mapped(size))
    munmap(block, size);
  else
    ::operator delete(block);
}

void LargeBlock::Discard(const uint8_t* begin, const uint8_t* end) const noexcept {
  if (!Mapped(size_)) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds inward, so that bytes outside the range keep their contents: with 4096-byte pages, 5000
  // to 13000 drops only 8192 to 12288. Dropped pages read as zeros afterwards.
  const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
  const uintptr_t last = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
  if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

LargeBlock::LargeBlock(size_t size) : data_(static_cast<uint8_t*>(Allocate(size))), size_(size) {}

LargeBlock::LargeBlock(LargeBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LargeBlock& LargeBlock::operator=(LargeBlock&& other) noexcept {
  if (this != &other) {
    // Frees the old block before its pointer is overwritten; without the test above, a self-move
    // would free the block it should keep.
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void LargeBlock::Release() noexcept {
  Free(data_, size_);
  data_ = nullptr;
  size_ = 0;
}
