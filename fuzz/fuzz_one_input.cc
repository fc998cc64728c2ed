#include "fuzz_one_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string_view>

#include "cli/report_error.h"
#include "manifest/depot_manifest.h"
#include "manifest/memory_stream.h"
#include "messages/messages.h"
#include "report/write_report.h"
#include "support/native_names.h"

namespace {

[[noreturn]] void Broken(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "broken promise: %s%s\n", what, detail.c_str());
  std::abort();
}

// Every way a run over bytes in memory can end in an error: the stream's bound, the
// parser's checks and running out of memory. Any other error line is a surprise.
bool KnownErrorLine(std::string_view line) {
  static const std::string Known[] = {
      ErrorLine(std::out_of_range(BeyondEndOfStreamMessage)),
      ErrorLine(std::runtime_error(BadSectionTagMessage)),
      ErrorLine(std::runtime_error(UndecodableSectionMessage)),
      ErrorLine(std::runtime_error(BadEndMarkerMessage)),
      ErrorLine(std::runtime_error(TrailingBytesMessage)),
      ErrorLine(std::runtime_error(PayloadCrcMismatchMessage)),
      ErrorLine(std::runtime_error(SignatureMismatchMessage)),
      ErrorLine(std::bad_alloc()),
  };
  return std::find(std::begin(Known), std::end(Known), line) != std::end(Known);
}

bool ChecksFailed(const std::runtime_error& error) {
  const std::string_view message = error.what();
  return message == PayloadCrcMismatchMessage || message == SignatureMismatchMessage;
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
      if (ChecksFailed(error)) WriteReport(manifest, NullDevice);
      throw;
    }
    if (stream.cursor != stream.end) Broken("parse returned with bytes left");
    WriteReport(manifest, NullDevice);
    result.parsed = true;
  } catch (const std::exception& error) {
    result.error_line = ErrorLine(error);
    if (!KnownErrorLine(result.error_line)) Broken("unexpected error line: ", result.error_line);
  }
  return result;
}
