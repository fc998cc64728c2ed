#include "text/shown_name.h"

#include <cstdint>

#include "text/utf8.h"

namespace {

// The code point of a valid UTF-8 sequence of `length` bytes.
uint32_t CodePoint(std::string_view sequence, size_t length) {
  // Indexed by sequence length, to strip the length bits from the lead byte: C3 A9 gives 0x03 << 6
  // | 0x29 = 0xE9.
  static constexpr uint8_t LeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t code = static_cast<uint8_t>(sequence[0]) & LeadMask[length];
  for (size_t i = 1; i < length; ++i) code = code << 6 | (static_cast<uint8_t>(sequence[i]) & 0x3F);
  return code;
}

// The format characters (Unicode's general category Cf, as of Unicode 15.0): invisible, they
// join, split or reorder what is around them, so that two names can look alike.
constexpr struct {
  uint32_t first, last;
} FormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Characters that a name must not show raw: they end or break a line, move the cursor, or
// are invisible and reorder, join or split what follows on the screen.
bool Disguises(uint32_t code) {
  if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return true;
  // Most names are ASCII, and no format character lies below U+00AD.
  if (code < FormatCharacters[0].first) return false;
  for (const auto& range : FormatCharacters)
    if (code >= range.first && code <= range.last) return true;
  return false;
}

bool ShownAsStored(std::string_view bytes) {
  // Shown raw, a leading quote would read as the start of the quoted form.
  if (!bytes.empty() && bytes[0] == '"') return false;
  while (!bytes.empty()) {
    const size_t length = Utf8SequenceLength(bytes);
    if (length == 0 || Disguises(CodePoint(bytes, length))) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

constexpr char HexDigits[] = "0123456789abcdef";

void AppendByteEscape(uint8_t byte, std::string& text) {
  text += "\\x";
  text += HexDigits[byte >> 4];
  text += HexDigits[byte & 0xF];
}

void AppendCodeEscape(uint32_t code, std::string& text) {
  text += "\\u{";
  int shift = 28;
  while (shift > 0 && (code >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) text += HexDigits[(code >> shift) & 0xF];
  text += '}';
}

void AppendQuoted(std::string_view bytes, std::string& text) {
  text += '"';
  while (!bytes.empty()) {
    const size_t length = Utf8SequenceLength(bytes);
    const auto lead = static_cast<uint8_t>(bytes[0]);
    if (length == 0) {
      AppendByteEscape(lead, text);
      // Only one byte is dropped, so a valid sequence right after a bad byte is still recognised.
      bytes.remove_prefix(1);
      continue;
    }
    const uint32_t code = CodePoint(bytes, length);
    switch (code) {
      case '"': text += "\\\""; break;
      case '\\': text += "\\\\"; break;
      case '\t': text += "\\t"; break;
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      default:
        // These codes are single bytes in UTF-8, so the lead byte is the whole character.
        if (code < 0x20 || code == 0x7F)
          AppendByteEscape(lead, text);
        else if (Disguises(code))
          AppendCodeEscape(code, text);
        else
          text.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  text += '"';
}

}  // namespace

void AppendShownName(std::string_view bytes, std::string& text) {
  if (ShownAsStored(bytes))
    text.append(bytes);
  else
    AppendQuoted(bytes, text);
}

std::string ShownName(std::string_view bytes) {
  std::string text;
  AppendShownName(bytes, text);
  return text;
}
