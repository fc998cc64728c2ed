/*
 * Formats report text into memory that grows on demand, so nothing here touches a file. Each
 * formatter reserves its room and fills it in place. A reserved pointer holds only until the next
 * Reserve, which may move the text.
 */
#include "report/text_buffer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

void TextBuffer::Grow(size_t needed) {
  if (needed <= capacity_) return;
  // At least doubling keeps repeated copying low: from 100 bytes, a need of 150 gives 200, a need
  // of 500 gives 500.
  const size_t capacity = std::max(needed, 2 * capacity_);
  // Left uninitialised: every byte is written before it is read.
  std::unique_ptr<char[]> data(new char[capacity]);
  // Before the first allocation data_ is null, which memcpy must not be given even for zero bytes.
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void TextBuffer::Text(std::string_view text) {
  for (;;) {
    const size_t line_feed = text.find('\n');
    const std::string_view line = text.substr(0, line_feed);
    if (!line.empty()) std::memcpy(Reserve(line.size()), line.data(), line.size());
    if (line_feed == std::string_view::npos) return;
    LineEnd();
    text.remove_prefix(line_feed + 1);
  }
}

void TextBuffer::Spaces(size_t count) {
  if (count > 0) std::memset(Reserve(count), ' ', count);
}

void TextBuffer::Decimal(uint64_t value, size_t width) {
  char digits[20];
  const size_t length =
      static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  if (width > length) Spaces(width - length);
  std::memcpy(Reserve(length), digits, length);
}

namespace {

constexpr char HexDigits[] = "0123456789abcdef";

}  // namespace

void TextBuffer::Hex32(uint32_t value) {
  char* at = Reserve(8);
  for (int i = 7; i >= 0; --i, value >>= 4) at[i] = HexDigits[value & 0xF];
}

void TextBuffer::HexBytes(std::string_view bytes, size_t width) {
  const size_t length = 2 * bytes.size();
  if (width > length) Spaces(width - length);
  // Taken after the padding, since Spaces may move the buffer.
  char* at = Reserve(length);
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    *at++ = HexDigits[byte >> 4];
    *at++ = HexDigits[byte & 0xF];
  }
}
