// What PayloadRelease hands back of the file while the payload decodes, seen under
// AddressSanitizer, where LargeBlock::Discard makes the bytes unreadable: whole 2 MiB steps,
// from the first step boundary in the body, behind both the SHA-1 and the proven ranges.
#include "manifest/payload_release.h"

#include <gtest/gtest.h>

#include <google/protobuf/arena.h>

#include <cstdint>
#include <string>

#include "platform/sanitized_build.h"

namespace {

constexpr uintptr_t Step = uintptr_t{2} << 20;

#ifdef MANIFEST_DUMP_ADDRESS_SANITIZER
// True when exactly the bytes [from, to) of `file` are unreadable.
bool OnlyUnreadable(const LargeBlock& file, const uint8_t* from, const uint8_t* to) {
  uint8_t* const begin = file.data();
  uint8_t* const end = begin + file.size();
  const void* first = __asan_region_is_poisoned(begin, file.size());
  if (from == to) return first == nullptr;
  const auto after = const_cast<uint8_t*>(to);
  if (first != from || __asan_region_is_poisoned(after, static_cast<size_t>(end - after)) != nullptr) return false;
  for (const uint8_t* at = from; at < to; at += 8)
    if (!__asan_address_is_poisoned(at)) return false;
  return true;
}
#endif

TEST(PayloadReleaseTest, HandsBackWholeStepsFromTheFirstBoundaryInTheBody) {
#ifndef MANIFEST_DUMP_ADDRESS_SANITIZER
  GTEST_SKIP() << "what is handed back shows only under AddressSanitizer";
#else
  LargeBlock file(5 * Step);
  // The body starts behind the section's tag and length, as in a manifest file.
  const uint8_t* const body = file.data() + 8;
  const size_t size = file.size() - 8;
  const uint8_t* const first = body + (Step - reinterpret_cast<uintptr_t>(body) % Step) % Step;
  const size_t first_at = static_cast<size_t>(first - body);
  // Range 0 ends half a step past the second boundary, range 1 a byte past the fourth.
  google::protobuf::Arena arena;
  auto& payload = *google::protobuf::Arena::CreateMessage<ContentManifestPayload>(&arena);
  SplitPayloadDecode decode(body, size, {first_at + Step + Step / 2, first_at + 3 * Step + 1}, payload, arena);
  PayloadRelease release(&file, body, decode);

  release.Decoded(1, true);
  release.Hashed(first + Step + 5);
  EXPECT_TRUE(OnlyUnreadable(file, first, first)) << "range 1 is not proven before range 0 decodes";
  release.Decoded(0, true);
  EXPECT_TRUE(OnlyUnreadable(file, first, first + Step)) << "behind the SHA-1";
  release.Hashed(body + size);
  EXPECT_TRUE(OnlyUnreadable(file, first, first + 3 * Step)) << "behind the proven ranges";
  release.Decoded(2, false);
  EXPECT_TRUE(OnlyUnreadable(file, first, first + 3 * Step)) << "a failed range stays for the decode again";
#endif
}

}  // namespace
