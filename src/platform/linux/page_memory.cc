#include "platform/process.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

void* AllocatePages(size_t size) {
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  // Advice only: where the kernel has no transparent huge pages the block still works.
  madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void FreePages(void* block, size_t size) noexcept { munmap(block, size); }

void DiscardPages(void* begin, size_t size) noexcept { madvise(begin, size, MADV_DONTNEED); }

size_t PageSize() noexcept { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
