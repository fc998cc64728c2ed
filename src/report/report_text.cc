/*
 * Turns manifest values into fixed-form report text: flag bits become a column written straight
 * into reserved buffer space, and a creation time becomes a UTC date string.
 */
#include "report/report_text.h"

#include <chrono>
#include <cstdio>

#include "manifest/manifest_format.h"

void FormatFlagsColumn(uint32_t flags, char* column) {
  *column++ = flags >= 512 ? '?' : ' ';
  for (int bit = 8; bit >= 0; --bit) *column++ = flags & (1u << bit) ? FlagLetters[bit] : ' ';
}

void WriteFlagsColumn(uint32_t flags, TextBuffer& out) {
  FormatFlagsColumn(flags, out.Reserve(FlagsColumnWidth));
}

std::string FormatCreationTime(uint32_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds{int64_t{seconds}}};
  // Whole days come off first, leaving less than 24 hours for the clock: 90061 gives 1970-01-02
  // and 01:01:01.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d +0000", int{date.year()},
                unsigned{date.month()}, unsigned{date.day()}, static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  return text;
}
