/*
 * Shows a name unchanged when that is unambiguous, and otherwise rewrites it in quotes with
 * escapes. A first pass looks for a reason to quote and stops at the first one; only then does a
 * second pass build the quoted form. Both step through the bytes by UTF-8 sequence and share one
 * test for disguising characters, so what forces quoting is also what gets escaped.
 */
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

// Characters that a name must not show raw: they end or break a line, move the cursor, or
// reorder what follows on the screen.
bool Disguises(uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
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
