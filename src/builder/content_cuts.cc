/*
 * Splits a file into chunks in two steps: one scans bytes, the other decides. FindCutCandidates
 * may run over separate pieces of a file, each warmed up with the bytes before it, and appends the
 * positions that pass the loose mask. FixCuts then needs all the pieces' candidates joined in
 * offset order, and applies the size limits from chunk to chunk. FixedCuts works from the size
 * alone.
 */
#include "builder/content_cuts.h"

#include <bit>

namespace {

constexpr std::array<uint64_t, 256> MakeGear() {
  std::array<uint64_t, 256> table{};
  uint64_t state = 0;
  for (uint64_t& value : table) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    value = z ^ (z >> 31);
  }
  return table;
}

// The top `bits` bits of a word.
constexpr uint64_t TopBits(int bits) { return ~uint64_t{0} << (64 - bits); }

uint64_t Position(CutCandidate candidate) { return candidate >> 1; }
bool Strict(CutCandidate candidate) { return (candidate & 1) != 0; }

}  // namespace

const std::array<uint64_t, 256> Gear = MakeGear();

// For an average of 65536 (2^16), chunks run from 16384 to 262144 bytes, with 18 top bits in the
// strict mask and 14 in the loose one. The average must exceed 4, or the loose mask would shift by
// 64 bits, and stay below 2^30, or the maximum would overflow 32 bits.
ContentCutting::ContentCutting(uint32_t average)
    : min_size(average / 4), average_size(average), max_size(average * 4),
      strict_mask(TopBits(std::countr_zero(average) + 2)), loose_mask(TopBits(std::countr_zero(average) - 2)) {}

void FindCutCandidates(const ContentCutting& cutting, const uint8_t* data, size_t size, size_t warm_up, uint64_t base,
                       std::vector<CutCandidate>& candidates) {
  uint64_t hash = 0;
  for (size_t i = 0; i < warm_up && i < size; ++i) hash = (hash << 1) + Gear[data[i]];
  const uint64_t loose = cutting.loose_mask, strict = cutting.strict_mask;
  for (size_t i = warm_up; i < size; ++i) {
    hash = (hash << 1) + Gear[data[i]];
    if ((hash & loose) != 0) [[likely]]
      continue;
    // The strict mask contains the loose mask's bits, so the test above drops no strict position.
    // With base 0, the byte at i = 99 gives position 100, stored as 200, or 201 when strict.
    candidates.push_back(((base + i + 1) << 1) | ((hash & strict) == 0 ? 1 : 0));
  }
}

std::vector<uint64_t> FixCuts(const ContentCutting& cutting, const std::vector<CutCandidate>& candidates,
                              uint64_t file_size) {
  std::vector<uint64_t> ends;
  size_t next = 0;  // the first candidate that may still end a chunk
  for (uint64_t start = 0; start < file_size;) {
    if (file_size - start <= cutting.min_size) {
      ends.push_back(file_size);
      break;
    }
    while (next < candidates.size() && Position(candidates[next]) <= start + cutting.min_size) ++next;
    const uint64_t strict_end = std::min<uint64_t>(start + cutting.average_size, file_size);
    const uint64_t loose_end = std::min<uint64_t>(start + cutting.max_size, file_size);
    uint64_t end = 0;
    // The scan passes over loose candidates up to the average. If it finds no strict one, `at`
    // rests on the first candidate beyond, the only one the loose rule need look at. With an
    // average of 1024 and loose candidates at 700 and 1500, a chunk from 0 ends at 1500.
    size_t at = next;
    for (; at < candidates.size() && Position(candidates[at]) <= strict_end; ++at)
      if (Strict(candidates[at])) {
        end = Position(candidates[at]);
        break;
      }
    if (end == 0) end = at < candidates.size() && Position(candidates[at]) <= loose_end ? Position(candidates[at]) : loose_end;
    ends.push_back(end);
    start = end;
  }
  return ends;
}

std::vector<uint64_t> FixedCuts(uint32_t chunk_size, uint64_t file_size) {
  std::vector<uint64_t> ends;
  ends.reserve(static_cast<size_t>((file_size + chunk_size - 1) / chunk_size));
  // The strict `<` leaves the last end to the line below, so an exact multiple gets no empty
  // chunk: with pieces of 4, 8 bytes give 4, 8 and 10 bytes give 4, 8, 10.
  for (uint64_t end = chunk_size; end < file_size; end += chunk_size) ends.push_back(end);
  if (file_size > 0) ends.push_back(file_size);
  return ends;
}
