// libFuzzer entry: every input is one manifest file's bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_one_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunOneInput(data, size);
  return 0;
}
