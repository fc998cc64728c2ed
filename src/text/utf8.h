#pragma once

#include <string>
#include <string_view>

// True when `bytes` is valid UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

// `bytes` for a line of text on a terminal: valid UTF-8 stays as it is, but each control
// character (below 0x20, and 0x7F) and each byte that is not part of valid UTF-8 is written
// "\xNN", so that no name can end a line or move the cursor.
std::string PrintableText(std::string_view bytes);

// The bytes as lower-case hex, two digits each.
std::string HexText(std::string_view bytes);
