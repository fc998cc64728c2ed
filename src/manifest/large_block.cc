#include "manifest/large_block.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UseMmap = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool UseMmap = false;
#else
constexpr bool UseMmap = true;
#endif
#else
constexpr bool UseMmap = true;
#endif

bool Mapped(size_t size) { return UseMmap && size >= LargeBlock::LargeBlockThreshold; }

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

LargeBlock::LargeBlock(size_t size) : data_(static_cast<uint8_t*>(Allocate(size))), size_(size) {}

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
  Free(data_, size_);
  data_ = nullptr;
  size_ = 0;
}
