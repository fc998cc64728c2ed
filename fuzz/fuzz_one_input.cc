#include "fuzz_one_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "cli/report_error.h"
#include "manifest/depot_manifest.h"
#include "manifest/memory_stream.h"
#include "support/native_names.h"

namespace {

[[noreturn]] void Broken(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "broken promise: %s%s\n", what, detail.c_str());
  std::abort();
}

// Every way a run over bytes in memory can end in an error: the stream's bound, the
// parser's checks and running out of memory. Any other error line is a surprise.
bool KnownErrorLine(std::string_view line) {
  static constexpr std::string_view Known[] = {
      "[std::out_of_range]: trying to access data beyond end of memory stream\n",
      "[std::runtime_error]: Invalid signature in manifest data\n",
      "[std::runtime_error]: Failed to deserialize protobuf message from manifest data\n",
      "[std::runtime_error]: Invalid EOF signature in manifest data\n",
      "[std::runtime_error]: Manifest data longer than expected\n",
      "[std::runtime_error]: Manifest payload CRC32 mismatch\n",
      "[std::runtime_error]: Manifest data RSA signature mismatch\n",
      "[std::bad_alloc]: bad allocation\n",
  };
  return std::find(std::begin(Known), std::end(Known), line) != std::end(Known);
}

bool ChecksFailed(const std::runtime_error& error) {
  const std::string_view message = error.what();
  return message == "Manifest payload CRC32 mismatch" || message == "Manifest data RSA signature mismatch";
}

}  // namespace

OneInputResult RunOneInput(const uint8_t* data, size_t size) {
  OneInputResult result;
  try {
    DepotManifest manifest;
    MemoryStream stream(data, size);
    try {
      manifest.Parse(stream);
    } catch (const std::runtime_error& error) {
      // A checksum or signature mismatch comes after all three sections decoded. The tool
      // stops there, but a fuzzed payload almost never keeps its CRC, so the report writer
      // also runs here on the decoded messages, to see what the fuzzer makes of entries.
      if (ChecksFailed(error)) manifest.WriteReport(NullDevice);
      throw;
    }
    if (stream.cursor != stream.end) Broken("parse returned with bytes left");
    manifest.WriteReport(NullDevice);
    result.parsed = true;
  } catch (const std::exception& error) {
    result.error_line = ErrorLine(error);
    if (!KnownErrorLine(result.error_line)) Broken("unexpected error line: ", result.error_line);
  }
  return result;
}
