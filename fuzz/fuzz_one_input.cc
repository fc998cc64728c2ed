#include "fuzz_one_input.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "cli/report_error.h"
#include "manifest/depot_manifest.h"
#include "manifest/memory_stream.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

}  // namespace

OneInputResult RunOneInput(const uint8_t* data, size_t size) {
  OneInputResult result;
  try {
    DepotManifest manifest;
    MemoryStream stream(data, size);
    manifest.Parse(stream);
    if (stream.cursor != stream.end) Broken("parse returned with bytes left");
    manifest.WriteReport("/dev/null");
    result.parsed = true;
  } catch (const std::exception& error) {
    result.error_line = ErrorLine(error);
    if (result.error_line.size() < 5 || result.error_line.front() != '[' ||
        result.error_line.back() != '\n' ||
        result.error_line.find('\n') != result.error_line.size() - 1)
      Broken("error line is not one line");
  }
  return result;
}
