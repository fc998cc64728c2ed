#include "platform/process.h"

// The Windows heap has no knobs for growing ahead or for huge pages; it works as it is.
void PrepareHeapForDecode(size_t) {}
