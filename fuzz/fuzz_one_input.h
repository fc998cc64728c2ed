#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What one run over a byte string gave.
struct OneInputResult {
  bool parsed = false;     // Parse returned and the report was written
  std::string error_line;  // ErrorLine of the error that ended the run, when one did
};

// One whole run of the tool over `data` as the manifest file's bytes: parse, then write the
// report to the null device, catching std::exception once, as the executable's entry does. When
// only the CRC or signature check fails, the report of the decoded messages is written too,
// so that fuzzed entries reach the report writer although they break the checksum. It
// aborts when the run breaks a promise of the parser (a successful parse that leaves bytes
// unread, an error other than the tool's own refusals and std::bad_alloc), so that the
// fuzzer reports it as a crash.
OneInputResult RunOneInput(const uint8_t* data, size_t size);
