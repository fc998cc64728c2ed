#include "store_options.h"

#include <limits>

std::optional<int64_t> ParseAge(const std::string& text) {
  if (text == "0") return 0;
  if (text.size() < 2 || text.size() > 12) return std::nullopt;
  int64_t count = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    count = count * 10 + (text[i] - '0');
  }
  int64_t unit = 0;
  switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    default: return std::nullopt;
  }
  // Ages beyond a thousand years are refused rather than overflowed in nanoseconds.
  if (count > 1000 * 366 * int64_t{86400} / unit) return std::nullopt;
  return count * unit;
}
