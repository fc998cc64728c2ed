#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// Report text in memory. The report is a CR LF text file: every line feed that Text or
// LineEnd writes is stored as CR LF; nothing else is converted. The summary is formatted into
// one of these, and the file-table rows into several, on several threads; they go to the
// report file in order.
class TextBuffer {
 public:
  explicit TextBuffer(size_t capacity = 0) { Grow(capacity); }

  void Text(std::string_view text);
  void LineEnd() {
    char* at = Reserve(2);
    at[0] = '\r';
    at[1] = '\n';
  }
  void Char(char c) { *Reserve(1) = c; }
  void Spaces(size_t count);
  // `value` in decimal, right-aligned with spaces in a field of at least `width` characters.
  void Decimal(uint64_t value, size_t width = 0);
  // `value` as exactly 8 lower-case hex digits.
  void Hex32(uint32_t value);
  // `bytes` as lower-case hex, two digits per byte, right-aligned in at least `width`.
  void HexBytes(std::string_view bytes, size_t width);

  // Room for `count` more bytes for the caller to fill in place.
  char* Reserve(size_t count) {
    if (capacity_ - size_ < count) Grow(size_ + count);
    char* at = data_.get() + size_;
    size_ += count;
    return at;
  }

  std::string_view view() const { return {data_.get(), size_}; }
  void Clear() { size_ = 0; }

 private:
  void Grow(size_t needed);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
