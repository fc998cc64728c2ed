#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// Report text in memory, with the operations of ReportWriter that a file-table row uses and
// the same bytes out of each: every line feed that Text or LineEnd writes is stored as
// CR LF. Rows are formatted into buffers of these on several threads, then written out in
// order.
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
  void Decimal(uint64_t value, size_t width = 0);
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
