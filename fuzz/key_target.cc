// libFuzzer entry of the key target: every input is one key file's bytes.
#include <cstddef>
#include <cstdint>

#include "key_one_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunKeyInput(data, size);
  return 0;
}
