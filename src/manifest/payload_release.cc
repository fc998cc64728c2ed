#include "manifest/payload_release.h"

#include <algorithm>

namespace {

// Discards go in whole 2 MiB steps, so that huge pages are never split.
constexpr uintptr_t Step = uintptr_t{2} << 20;

}  // namespace

PayloadRelease::PayloadRelease(const LargeBlock* file, const uint8_t* body,
                               const SplitPayloadDecode& decode)
    : file_(file), body_(body), decode_(decode), hashed_(body),
      // The first step boundary in the body: the bytes before it share a huge page with the
      // section's tag and length, which stay.
      discarded_((reinterpret_cast<uintptr_t>(body) + Step - 1) & ~(Step - 1)),
      decoded_(std::make_unique<bool[]>(decode.ranges())) {}

void PayloadRelease::Hashed(const uint8_t* end) {
  if (file_ == nullptr) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  hashed_ = std::max(hashed_, end);
  DiscardPassed();
}

void PayloadRelease::Decoded(size_t index, bool decoded) {
  if (file_ == nullptr) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  decoded_[index] = decoded;
  while (proven_ < decode_.ranges() && decoded_[proven_]) ++proven_;
  DiscardPassed();
}

void PayloadRelease::DiscardPassed() {
  const uint8_t* proven_end = body_ + (proven_ == 0 ? 0 : decode_.RangeEnd(proven_ - 1));
  const uintptr_t end = reinterpret_cast<uintptr_t>(std::min(hashed_, proven_end)) & ~(Step - 1);
  if (end <= discarded_) return;
  // Both lie within the body now: from the first boundary in it to one at most at its end.
  const uintptr_t body = reinterpret_cast<uintptr_t>(body_);
  file_->Discard(body_ + (discarded_ - body), body_ + (end - body));
  discarded_ = end;
}
