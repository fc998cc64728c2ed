#include "manifest/sha1.h"

#include <cstring>

std::optional<Sha1> Sha1FromField(std::string_view field) {
  if (field.size() != Sha1::Size) return std::nullopt;
  Sha1 sha;
  std::memcpy(sha.data(), field.data(), Sha1::Size);
  return sha;
}

std::string HexOf(const Sha1& sha) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * Sha1::Size);
  for (const uint8_t byte : sha.bytes) {
    text += Digits[byte >> 4];
    text += Digits[byte & 15];
  }
  return text;
}

std::optional<Sha1> Sha1FromHex(std::string_view text) {
  if (text.size() != 2 * Sha1::Size) return std::nullopt;
  Sha1 sha;
  for (size_t i = 0; i < Sha1::Size; ++i) {
    const int high = LowerHexDigit(text[2 * i]), low = LowerHexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    sha.bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return sha;
}

int LowerHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
