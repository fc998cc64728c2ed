#include "platform/process.h"

// The Windows heap is shared by all threads and grows as it needs; nothing to ready.
void ReserveThreadHeap(size_t) {}
