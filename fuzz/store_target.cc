// libFuzzer entry of the store target: every input is a store file and the chunk it should hold.
#include <cstddef>
#include <cstdint>

#include "store_one_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunStoreInput(data, size);
  return 0;
}
