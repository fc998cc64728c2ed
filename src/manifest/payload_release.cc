#include "manifest/payload_release.h"

#include <algorithm>

namespace {

// Discards go in whole 2 MiB steps, so that huge pages are never split.
constexpr uintptr_t Step = uintptr_t{2} << 20;

}  // namespace

PayloadRelease::PayloadRelease(const LargeBlock* file, const uint8_t* body,
                               const SplitPayloadDecode& decode)
    : file_(file), body_(body), decode_(decode), hashed_(body), discarded_(body),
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
  const uint8_t* end = std::min(hashed_, proven_end);
  const auto address = reinterpret_cast<uintptr_t>(end) & ~(Step - 1);
  end = body_ + (address > reinterpret_cast<uintptr_t>(body_) ? address - reinterpret_cast<uintptr_t>(body_) : 0);
  if (end <= discarded_) return;
  file_->Discard(discarded_, end);
  discarded_ = end;
}
