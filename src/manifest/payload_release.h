#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "manifest/split_payload.h"
#include "memory/large_block.h"

// Hands the payload body's pages back to the system (LargeBlock::Discard) while the body is
// still being decoded, as soon as nothing will read them again: once the SHA-1 of the signed
// bytes has passed them, and the range that holds them has decoded, and so have all ranges
// before it, which proves its start. The bytes from the first range that failed on stay
// whole, for the decode that starts again there. So the file and the decoded payload are
// not in memory whole at the same time. The tasks of the parse report to it from any thread.
class PayloadRelease {
 public:
  // With a null `file` (bytes that are not a LargeBlock) it does nothing.
  PayloadRelease(const LargeBlock* file, const uint8_t* body, const SplitPayloadDecode& decode);

  // The SHA-1 has taken every byte before `end`.
  void Hashed(const uint8_t* end);
  // Range `index` has been decoded, with the result `decoded`.
  void Decoded(size_t index, bool decoded);

 private:
  // Discards what both the SHA-1 and the proven ranges have left behind. REQUIRES: mutex_ held.
  void DiscardPassed();

  const LargeBlock* const file_;
  const uint8_t* const body_;
  const SplitPayloadDecode& decode_;
  std::mutex mutex_;
  const uint8_t* hashed_;
  uintptr_t discarded_;  // address up to which the body has gone: a step boundary
  size_t proven_ = 0;  // ranges before this one have decoded
  std::unique_ptr<bool[]> decoded_;
};
