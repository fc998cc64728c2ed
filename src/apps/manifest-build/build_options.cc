/*
 * Turns option text and environment values into checked 32-bit numbers for the manifest builder.
 * Both public functions read digits through Decimal, which takes no sign, space or empty text; a
 * bad chunk size comes back as nullopt, while a bad time throws.
 */
#include "build_options.h"

#include <limits>
#include <stdexcept>

namespace {

constexpr uint64_t MinChunkSize = uint64_t{4} << 10, MaxChunkSize = uint64_t{64} << 20;

// The value of a string of decimal digits, when it fits 32 bits.
std::optional<uint32_t> Decimal(const std::string& digits) {
  // Ten digits at most keep the sum far inside 64 bits, so the range check below sees the true
  // value.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

std::optional<uint32_t> ParseChunkSize(const std::string& text) {
  std::string digits = text;
  uint64_t unit = 1;
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'M')) {
    unit = digits.back() == 'K' ? uint64_t{1} << 10 : uint64_t{1} << 20;
    digits.pop_back();
  }
  const std::optional<uint32_t> number = Decimal(digits);
  if (!number) return std::nullopt;
  const uint64_t size = *number * unit;
  // A power of two has a single bit set: "4K" gives 4096 and passes, "5K" gives 5120 and is
  // refused.
  if (size < MinChunkSize || size > MaxChunkSize || (size & (size - 1)) != 0) return std::nullopt;
  return static_cast<uint32_t>(size);
}

// The given time wins, then the epoch text, then the clock. Epoch text that is present but
// malformed, even empty, throws instead of falling back to `now`.
uint32_t ChooseCreationTime(std::optional<uint32_t> time, const char* epoch, int64_t now) {
  if (time) return *time;
  if (epoch != nullptr) {
    const std::optional<uint32_t> value = Decimal(epoch);
    if (!value)
      throw std::invalid_argument("SOURCE_DATE_EPOCH is not a number of seconds from 0 to 4294967295: " +
                                  std::string(epoch));
    return *value;
  }
  if (now < 0 || now > std::numeric_limits<uint32_t>::max())
    throw std::invalid_argument("the time now does not fit the manifest's 32 bits: give --time");
  return static_cast<uint32_t>(now);
}
