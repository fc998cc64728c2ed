#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/native_path.h"

// The report file, opened for writing alone: created, or truncated when it exists, with no
// sharing restriction towards other programs. Bytes go out unchanged. Every failing call
// raises std::system_error with the system's code (RaiseLastSystemError).
struct ReportFile {
  explicit ReportFile(const NativePathChar* path);
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  // Closes the file if it is still open, quietly: an error is already on its way out then.
  ~ReportFile();

  // Writes all `size` bytes, repeating requests that take less. A request that takes no
  // byte and reports no error raises too, with the system's code for an I/O error.
  void WriteAll(const char* data, size_t size);

  // Closes the file; raises when the system reports that the close failed.
  void Close();

 private:
  intptr_t handle = -1;  // as in File
};
