#include "platform/process.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/sanitized_build.h"

namespace {

constexpr uintptr_t HugePage = uintptr_t{2} << 20;

// Reserved at least this much at a time, so that the stretch holds whole huge pages.
constexpr size_t MinReserve = size_t{8} << 20;

}  // namespace

void ReserveThreadHeap(size_t bytes) {
  if constexpr (SanitizedBuild) return;
  // glibc grows the thread's heap to fit the block in one step; freed, the block goes back
  // to the top of that heap, which stays grown (the decode sets a high trim threshold).
  bytes = std::max(bytes, MinReserve);
  void* block = std::malloc(bytes);
  if (block == nullptr) return;
  // The whole huge pages of the stretch are advised for transparent huge pages, as the main
  // heap's are (PrepareHeapForDecode): they fault in once per 2 MiB, and go at exit in few
  // steps. Advice only.
  const auto begin = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (begin + HugePage - 1) & ~(HugePage - 1);
  const uintptr_t last = (begin + bytes) & ~(HugePage - 1);
  if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  std::free(block);
}
