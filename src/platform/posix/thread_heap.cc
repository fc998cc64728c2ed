#include "platform/thread_heap.h"

#include <cstdlib>

#include "manifest/sanitized_build.h"

void ReserveThreadHeap(size_t bytes) {
  if constexpr (SanitizedBuild) return;
  // glibc grows the thread's heap to fit the block in one step; freed, the block goes back
  // to the top of that heap, which stays grown (the decode sets a high trim threshold).
  void* block = std::malloc(bytes);
  std::free(block);
}
