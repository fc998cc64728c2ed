#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The checks of manifest-build's option values that CLI11 does not make itself.

// The byte count of a SIZE ("65536", "64K", "1M"): a power of two from 4 KiB to 64 MiB, else
// nothing.
std::optional<uint32_t> ParseChunkSize(const std::string& text);

// The creation time: `time` when given, else SOURCE_DATE_EPOCH when set (`epoch`), else
// `now`. Raises std::invalid_argument when SOURCE_DATE_EPOCH or now is not a number of
// seconds that fits 32 bits.
uint32_t ChooseCreationTime(std::optional<uint32_t> time, const char* epoch, int64_t now);
