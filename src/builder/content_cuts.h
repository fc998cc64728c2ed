#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Content-defined cut points: a gear rolling hash with normalized chunking.
//
// The hash at byte i of a file is H(i) = sum over k = 0 .. min(i, 63) of Gear[b(i - k)] << k,
// modulo 2^64: h = (h << 1) + Gear[b] from the file's first byte on. It depends on the 64
// bytes that end at i and on nothing else, so it can be taken from any point of a file after a
// warm-up of 63 bytes, and a cut never depends on where a piece of the file began.
//
// With an average size A (a power of two, 2^n), chunks are at least A/4 and at most 4A long.
// From a chunk's start c, its end e is, in this order of preference:
//   1. the first e in (c + A/4, c + A] whose H(e - 1) has the top n + 2 bits clear (StrictMask);
//   2. else the first e in (c + A, c + 4A] whose H(e - 1) has the top n - 2 bits clear (LooseMask);
//   3. else c + 4A;
// and never beyond the file's end: when A/4 bytes or fewer are left, they are the last chunk.
// The strict mask makes chunks shorter than A rare and the loose one makes chunks longer
// than A rare, which keeps the sizes near the average.

// The 256 hash values of the bytes: SplitMix64's outputs from the seed 0, in order.
extern const std::array<uint64_t, 256> Gear;

struct ContentCutting {
  explicit ContentCutting(uint32_t average_size);

  uint32_t min_size, average_size, max_size;
  uint64_t strict_mask, loose_mask;
};

// A position where a chunk may end: the offset just after the byte whose hash meets the loose
// mask, times two, plus 1 when it meets the strict mask too.
using CutCandidate = uint64_t;

// Appends to `candidates`, in increasing order, those whose byte lies in
// data[warm_up, size): `data` is the file's bytes from offset `base`, of which the first
// `warm_up` (min(base, 63)) only warm the hash up.
void FindCutCandidates(const ContentCutting& cutting, const uint8_t* data, size_t size, size_t warm_up, uint64_t base,
                       std::vector<CutCandidate>& candidates);

// The ends of the chunks of a file of `file_size` bytes (> 0), from all the file's
// candidates in increasing order. The last end is `file_size`.
std::vector<uint64_t> FixCuts(const ContentCutting& cutting, const std::vector<CutCandidate>& candidates,
                              uint64_t file_size);

// The ends of fixed-size chunks of `chunk_size` bytes, the last one shorter.
std::vector<uint64_t> FixedCuts(uint32_t chunk_size, uint64_t file_size);
