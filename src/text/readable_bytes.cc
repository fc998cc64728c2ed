/*
 * Divides by 1024 until the value is below it or the units run out: 1536 becomes "1.5 KiB", while
 * counts under 1024 stay whole.
 */
#include "text/readable_bytes.h"

#include <cstdio>
#include <iterator>

std::string ReadableBytes(uint64_t bytes) {
  static constexpr const char* Units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(Units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, Units[unit]);
  return text;
}
