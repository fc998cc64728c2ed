// libFuzzer entry of the split target: every input is a payload body and how to cut it.
#include <cstddef>
#include <cstdint>

#include "split_one_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunSplitInput(data, size);
  return 0;
}
