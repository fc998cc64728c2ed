#pragma once

#include <cstdint>
#include <string>

#include "report/text_buffer.h"

// The ten characters of a row's Flags column: "?" when any bit from 9 up is set, else a
// space; then the letters of bits 8 down to 0, a space for each bit that is clear.
constexpr size_t FlagsColumnWidth = 10;
void FormatFlagsColumn(uint32_t flags, char* column);
void WriteFlagsColumn(uint32_t flags, TextBuffer& out);

// Seconds since 1970-01-01 00:00:00 UTC as "YYYY-MM-DD hh:mm:ss +0000", in UTC.
std::string FormatCreationTime(uint32_t seconds);
