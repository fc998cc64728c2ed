#pragma once

#include <cstddef>

// Blocks of whole pages straight from the operating system, for the few big one-shot buffers
// of a run. They come zero-filled, and are advised for huge pages where the system has them,
// so that first touch faults once per 2 MiB rather than once per 4 KiB page.
void* AllocatePages(size_t size);  // raises std::bad_alloc when the system has no room
void FreePages(void* block, size_t size) noexcept;

// Hands the pages within [begin, begin + size) back to the system, so that they stop counting
// in the process's memory; their contents are undefined afterwards. Advice only: where it
// does not take, the pages keep their bytes. REQUIRES: page-aligned, within one block.
void DiscardPages(void* begin, size_t size) noexcept;

// The size of the pages that DiscardPages works in.
size_t PageSize() noexcept;
