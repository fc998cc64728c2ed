#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/native_path.h"
#include "platform/report_file.h"

// The report file, opened for writing (created or truncated) and filled through one large
// buffer that goes out in few write calls. The report is a CR LF text file: every line feed
// that Text or LineEnd writes is stored as CR LF; nothing else is converted.
//
// Every failure of the OS raises std::system_error (the system's code, system category). When the writer
// is destroyed without Close, as an error passes, it writes out what it holds and closes the
// file, keeping whatever has been written so far.
class ReportWriter {
 public:
  explicit ReportWriter(const NativePathChar* path);
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;
  ~ReportWriter();

  // Bytes as they are, each line feed among them stored as CR LF.
  void Text(std::string_view text);
  void LineEnd() { std::memcpy(Reserve(2), "\r\n", 2); }
  void Char(char c) { *Reserve(1) = c; }
  void Spaces(size_t count);

  // `value` in decimal, right-aligned with spaces in a field of at least `width` characters.
  void Decimal(uint64_t value, size_t width = 0);
  // `value` as exactly 8 lower-case hex digits.
  void Hex32(uint32_t value);
  // `bytes` as lower-case hex, two digits per byte, right-aligned in at least `width`.
  void HexBytes(std::string_view bytes, size_t width);

  // Room for `count` more bytes (at most Capacity) for the caller to fill in place, none of
  // them a line feed; the buffer is written out first when it has less room left. Inline:
  // the report asks for a few bytes at a time, several times per row.
  char* Reserve(size_t count) {
    if (Capacity - used_ < count) Flush();
    char* at = buffer_.get() + used_;
    used_ += count;
    return at;
  }

  // Writes out the buffer and closes the file; raises when either fails.
  void Close();

 private:
  static constexpr size_t Capacity = size_t{1} << 20;

  // Bytes that hold no line feed.
  void Raw(std::string_view bytes);
  void Flush();

  // The buffer comes first: a run out of memory here leaves an existing report alone.
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  ReportFile file_;
  bool closed_ = false;
};
