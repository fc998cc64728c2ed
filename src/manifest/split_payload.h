#pragma once

#include <google/protobuf/arena.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "content_manifest.pb.h"

// Offsets at which to cut a payload body of `size` bytes into about `ranges` ranges of
// similar length: increasing, each within (0, size), each where a run of top-level mapping
// records appears to start. Only guesses; SplitPayloadDecode proves or refutes them. Gives
// fewer cuts where it finds no such place.
std::vector<size_t> GuessPayloadCuts(const uint8_t* body, size_t size, size_t ranges);

// The payload body decoded as ranges between cuts, several ranges at once, with exactly the
// outcome of one parse of the whole body: the same success or failure, and on success the
// same entries, in stored order, in `payload`.
class SplitPayloadDecode {
 public:
  // Range 0 decodes straight into `payload`, the others into messages of their own on
  // `arena`, the arena of `payload`. REQUIRES: `cuts` increasing, within (0, size).
  SplitPayloadDecode(const uint8_t* body, size_t size, std::vector<size_t> cuts,
                     ContentManifestPayload& payload, google::protobuf::Arena& arena);

  size_t ranges() const { return begins_.size(); }

  // Where range `index` ends in the body, and the next begins.
  size_t RangeEnd(size_t index) const { return index + 1 < begins_.size() ? begins_[index + 1] : size_; }

  // Takes the CRC-32 of range `index`, then decodes it; true when it decoded. Calls for
  // different ranges may run at the same time on different threads.
  bool DecodeRange(size_t index);

  // Once every range has been decoded: proves the cuts, decodes a range that failed again
  // together with the next one (a wrong cut costs those two), or else the rest of the body
  // from there in one piece, and gathers the ranges' entries into `payload`. True when the
  // body decodes.
  bool Finish();

  // The CRC-32 of the body, continued from `crc`, the CRC-32 of the bytes before it.
  // REQUIRES: every range decoded.
  uint32_t Crc32After(uint32_t crc) const;

 private:
  const uint8_t* const body_;
  const size_t size_;
  std::vector<size_t> begins_;
  std::vector<ContentManifestPayload*> parts_;  // parts_[0] is the payload
  std::unique_ptr<bool[]> decoded_;             // one flag per range, written by its own task
  std::vector<uint32_t> crcs_;
  google::protobuf::Arena& arena_;
};
