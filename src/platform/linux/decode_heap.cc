#include "platform/process.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "platform/sanitized_build.h"

void PrepareHeapForDecode(size_t file_size) {
  if constexpr (SanitizedBuild) return;
  // A string of more than 15 bytes takes at least 18 bytes of the file, and a heap block of
  // at most about twice that; most take much less.
  const size_t room = std::min<size_t>(2 * file_size, INT_MAX / 2);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest on 64-bit hosts
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  mallopt(M_TOP_PAD, static_cast<int>(room));
  // A block one byte larger than the free space at the top of the heap makes it grow now,
  // by the pad; freed, it leaves the whole stretch free at the top.
  const size_t top = mallinfo2().keepcost;
  void* probe = std::malloc(top + 1);
  if (probe == nullptr) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(probe) + page - 1) & ~(page - 1);
  std::free(probe);
  const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
  // Only over the top of a heap that grew as asked, never over some other mapping.
  if (start < end && end - start <= room + top + (size_t{1} << 20))
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}
