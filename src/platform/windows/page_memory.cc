#include "platform/process.h"

#include <windows.h>

#include <new>

void* AllocatePages(size_t size) {
  // A 32-bit process runs out of address space long before memory: that is a failed
  // allocation like any other.
  void* block = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void FreePages(void* block, size_t) noexcept { VirtualFree(block, 0, MEM_RELEASE); }

void DiscardPages(void* begin, size_t size) noexcept {
  // The contents stop mattering, and the pages leave the working set: unlocking pages that
  // were never locked takes them out of it.
  if (VirtualAlloc(begin, size, MEM_RESET, PAGE_READWRITE) != nullptr) VirtualUnlock(begin, size);
}

size_t PageSize() noexcept {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwPageSize;
}
