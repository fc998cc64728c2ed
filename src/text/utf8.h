#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True when `bytes` is valid UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

// The length of the valid UTF-8 sequence at the start of `bytes`, 1 to 4, or 0 when there is
// none there. REQUIRES: `bytes` is not empty.
size_t Utf8SequenceLength(std::string_view bytes);

// The bytes as lower-case hex, two digits each.
std::string HexText(std::string_view bytes);
