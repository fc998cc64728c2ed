// Runs each file named on the command line through RunOneInput, without libFuzzer, and
// prints its outcome: for replaying saved inputs in a build that has no fuzzer runtime.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_one_input.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: manifest_fuzz_replay INPUT...\n", stderr);
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const OneInputResult result =
        RunOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::printf("%s: %s", argv[i], result.parsed ? "parsed\n" : result.error_line.c_str());
  }
  return 0;
}
