#include "store/store_names.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseHex(std::string_view text, std::array<uint8_t, 20>& sha) {
  if (text.size() != 40) return false;
  for (size_t i = 0; i < 20; ++i) {
    const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    sha[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace

bool IsStoreSubfolderName(std::string_view name) {
  return name.size() == 2 && HexDigit(name[0]) >= 0 && HexDigit(name[1]) >= 0;
}

StoreName ParseStoreName(std::string_view folder, std::string_view name) {
  StoreName parsed;
  if (!ParseHex(name.substr(0, 40), parsed.sha)) return {};
  const bool in_place = name.substr(0, 2) == folder;
  const std::string_view rest = name.substr(40);
  if (rest.empty()) {
    parsed.kind = StoreNameKind::Chunk;
    parsed.misplaced = !in_place;
    return parsed;
  }
  if (!in_place) return {};
  if (rest.size() > sizeof StagedInfix - 1 && rest.substr(0, sizeof StagedInfix - 1) == StagedInfix)
    parsed.kind = StoreNameKind::Staged;
  else if (rest.size() > sizeof SetAsideInfix - 1 && rest.substr(0, sizeof SetAsideInfix - 1) == SetAsideInfix)
    parsed.kind = StoreNameKind::SetAside;
  else
    return {};
  return parsed;
}

std::string HexOf(std::span<const uint8_t, 20> sha) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(40);
  for (const uint8_t byte : sha) {
    text += Digits[byte >> 4];
    text += Digits[byte & 15];
  }
  return text;
}
