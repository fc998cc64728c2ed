#pragma once

#include <cstddef>

// Readies the calling thread's heap for about `bytes` more bytes of small blocks, so that it
// grows once now rather than a page at a time as they come. The heaps of threads other than
// the first grow by changing the protection of their reserve, and each such change takes the
// process's address-space lock, which the page faults of every other thread wait for.
// Advice only: where the heap works otherwise, it does nothing.
void ReserveThreadHeap(size_t bytes);
