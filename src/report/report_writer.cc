/*
 * Gathers report text in a buffer of fixed size and sends it to the file when a request for room
 * does not fit. The formatters get their space from Reserve, so input of unbounded length is cut
 * into parts that one reservation can hold. Close writes the remainder and lets errors through,
 * while the destructor makes that last write only if Close did not get past its own.
 */
#include "report/report_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

ReportWriter::ReportWriter(const NativePathChar* path) : buffer_(new char[Capacity]), file_(path) {}

ReportWriter::~ReportWriter() {
  if (closed_) return;
  try {
    Flush();
  } catch (const std::system_error&) {
    // An error is already on its way out; this one would only hide it.
  }
}

void ReportWriter::Close() {
  Flush();
  closed_ = true;
  file_.Close();
}

void ReportWriter::Flush() {
  const size_t size = used_;
  // Emptied before the write: if WriteAll raises, the destructor's Flush has no bytes left to send
  // a second time.
  used_ = 0;
  file_.WriteAll(buffer_.get(), size);
}

void ReportWriter::Raw(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t part = std::min(bytes.size(), Capacity);
    std::memcpy(Reserve(part), bytes.data(), part);
    bytes.remove_prefix(part);
  }
}

void ReportWriter::Text(std::string_view text) {
  for (;;) {
    const size_t line_feed = text.find('\n');
    if (line_feed == std::string_view::npos) return Raw(text);
    Raw(text.substr(0, line_feed));
    LineEnd();
    text.remove_prefix(line_feed + 1);
  }
}

void ReportWriter::Spaces(size_t count) {
  while (count > 0) {
    const size_t part = std::min(count, Capacity);
    std::memset(Reserve(part), ' ', part);
    count -= part;
  }
}

void ReportWriter::Decimal(uint64_t value, size_t width) {
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
  char digits[20];
  const size_t length = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  if (width > length) Spaces(width - length);
  std::memcpy(Reserve(length), digits, length);
}

static constexpr char HexDigits[] = "0123456789abcdef";

void ReportWriter::Hex32(uint32_t value) {
  char* at = Reserve(8);
  for (int i = 7; i >= 0; --i, value >>= 4) at[i] = HexDigits[value & 0xF];
}

void ReportWriter::HexBytes(std::string_view bytes, size_t width) {
  const size_t length = 2 * bytes.size();
  if (width > length) Spaces(width - length);
  while (!bytes.empty()) {
    // Each byte becomes two characters, so half of Capacity is the most that one Reserve can take.
    const size_t part = std::min(bytes.size(), Capacity / 2);
    char* at = Reserve(2 * part);
    for (size_t i = 0; i < part; ++i) {
      const auto byte = static_cast<uint8_t>(bytes[i]);
      at[2 * i] = HexDigits[byte >> 4];
      at[2 * i + 1] = HexDigits[byte & 0xF];
    }
    bytes.remove_prefix(part);
  }
}
