#pragma once

#include <cstdint>
#include <optional>
#include <string>

// An age as --grace takes it: "0", or a count and a unit, s, m, h or d ("90m", "1d"); in
// seconds, nothing when the text is none of these.
std::optional<int64_t> ParseAge(const std::string& text);
