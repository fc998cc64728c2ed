/*
 * Works out how long to wait before a retry and reads a transfer rate from text, refusing what
 * does not fit in 64 bits.
 */
#include "http/http_options.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

double RetryWait(unsigned attempt, double retry_after) {
  // Attempt 3 gives 0.25 * 8 = 2 s; attempt 7 would give 32 s and is cut to 30.
  double wait = retry_after >= 0 ? std::min(retry_after, 60.0) : std::min(30.0, 0.25 * std::ldexp(1.0, static_cast<int>(std::min(attempt, 16u))));
  static thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_real_distribution<double> factor(0.75, 1.25);
  // The factor comes after the caps, so a 30 s wait can reach 37.5 s.
  return wait * factor(random);
}

uint64_t ParseRate(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || text.size() - digits > 1) throw std::invalid_argument("not a rate");
  unsigned shift = 0;
  if (digits < text.size()) {
    switch (text[digits]) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      default: throw std::invalid_argument("not a rate");
    }
  }
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before the multiplication, since an unsigned overflow would wrap unnoticed.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) throw std::invalid_argument("not a rate");
    value = value * 10 + digit;
  }
  // The same for the suffix: 1536K becomes 1536 << 10 = 1572864, while a value whose high bits the
  // shift would drop is refused.
  if (value > (std::numeric_limits<uint64_t>::max() >> shift)) throw std::invalid_argument("not a rate");
  return value << shift;
}
