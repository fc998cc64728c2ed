#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An input of the split target: a payload body and how to cut it, as
//
//   byte 0      number of ranges asked for: 2 + byte % 63, so 2 to 64
//   byte 1      bit 0: the cuts come from the input (else GuessPayloadCuts);
//               bits 1-2: threads to decode on, less one (1 to 4)
//   offsets     only with bit 0: one 16-bit little-endian value per cut (ranges - 1 of them);
//               a value v cuts the body at 1 + v % (size - 1), and the cuts are then sorted
//               and merged, so any value is a cut somewhere inside the body
//   body        the rest of the input
//
// Inputs too short for their header are ignored.
struct SplitHow {
  size_t ranges = 2;
  bool cuts_from_input = false;
  std::vector<uint16_t> offsets;  // with cuts_from_input: ranges - 1 values
  unsigned threads = 1;
};

// The input that cuts `body` as `how` says.
std::string SplitInput(const SplitHow& how, std::string_view body);

// What one run over an input gave.
enum class SplitOutcome { Ignored, Decoded, Undecodable };

// Decodes the body once with ParseFromArray and once by SplitPayloadDecode with the input's
// cuts (its ranges on ParallelFor), and aborts, so that the fuzzer reports it as a crash,
// unless both succeed or both fail, the two payloads then serialise to the same bytes
// (deterministically, unknown fields included), and the CRC-32 from the ranges is that of
// the body, and continues that of the header to the CRC-32 of the whole input.
SplitOutcome RunSplitInput(const uint8_t* data, size_t size);
