#pragma once

#include <cstddef>

// True in builds under AddressSanitizer, MemorySanitizer or ThreadSanitizer. Their
// allocators own the heap and must see every block, so memory tuning stays out of their way,
// and everything allocated is freed.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool SanitizedBuild = true;
#else
inline constexpr bool SanitizedBuild = false;
#endif
#else
inline constexpr bool SanitizedBuild = false;
#endif

// Under AddressSanitizer, bytes can be marked unreadable, so that any later access to them is
// reported, and readable again; elsewhere the two do nothing.
#if defined(__SANITIZE_ADDRESS__)
#define MANIFEST_DUMP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MANIFEST_DUMP_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef MANIFEST_DUMP_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

inline void PoisonBytes([[maybe_unused]] const void* begin, [[maybe_unused]] size_t size) noexcept {
#ifdef MANIFEST_DUMP_ADDRESS_SANITIZER
  ASAN_POISON_MEMORY_REGION(begin, size);
#endif
}

inline void UnpoisonBytes([[maybe_unused]] const void* begin, [[maybe_unused]] size_t size) noexcept {
#ifdef MANIFEST_DUMP_ADDRESS_SANITIZER
  ASAN_UNPOISON_MEMORY_REGION(begin, size);
#endif
}
