#pragma once

#include <cryptopp/sha.h>

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A SHA-1: the 20 bytes that name a chunk, check a file's content and stand for an entry's
// name. A manifest's field holds them as a string of any length; only one of 20 bytes is a
// SHA-1 (Sha1FromField, SameSha1).
struct Sha1 {
  static constexpr size_t Size = 20;
  std::array<uint8_t, Size> bytes{};

  const uint8_t* data() const { return bytes.data(); }
  uint8_t* data() { return bytes.data(); }
  // The 20 bytes as a manifest's field holds them.
  std::string_view Field() const { return {reinterpret_cast<const char*>(bytes.data()), Size}; }

  friend bool operator==(const Sha1& a, const Sha1& b) { return a.bytes == b.bytes; }
  friend std::strong_ordering operator<=>(const Sha1& a, const Sha1& b) {
    return std::memcmp(a.data(), b.data(), Size) <=> 0;
  }
};

template <>
struct std::hash<Sha1> {
  // SHA-1s are spread evenly already: any 8 of their bytes make a good hash.
  size_t operator()(const Sha1& sha) const noexcept {
    uint64_t word;
    std::memcpy(&word, sha.data() + 4, sizeof word);
    return static_cast<size_t>(word);
  }
};

// The SHA-1 that the manifest field `field` holds; none unless it has exactly 20 bytes.
std::optional<Sha1> Sha1FromField(std::string_view field);

// True when the manifest field `field` holds exactly `sha`.
inline bool SameSha1(const Sha1& sha, std::string_view field) { return field == sha.Field(); }

// `sha` as 40 lower-case hex digits.
std::string HexOf(const Sha1& sha);

// The SHA-1 that 40 lower-case hex digits spell; none for any other text.
std::optional<Sha1> Sha1FromHex(std::string_view text);

// The value of a lower-case hexadecimal digit, or -1 for any other character.
int LowerHexDigit(char c);

// The SHA-1 of bytes given in any number of steps (Crypto++'s, with the CPU's SHA
// instructions where it has them).
class Sha1Hasher {
 public:
  void Add(const uint8_t* data, size_t size) { state_.Update(data, size); }
  // The SHA-1 of every byte added; the hasher starts over.
  Sha1 Finish() {
    Sha1 sha;
    state_.Final(sha.data());
    return sha;
  }

 private:
  CryptoPP::SHA1 state_;
};

// The SHA-1 of `size` bytes at `data`.
inline Sha1 Sha1Of(const void* data, size_t size) {
  Sha1Hasher hasher;
  hasher.Add(static_cast<const uint8_t*>(data), size);
  return hasher.Finish();
}

// The SHA-1 of `size` bytes read in order, in pieces of at most `piece` bytes into `buffer`:
// `read(offset, buffer, count)` puts up to `count` bytes from `offset` of them there and
// gives how many it put, 0 when they end early or cannot be read; then `take(offset, buffer,
// delivered)` has each piece once it is hashed. None when a read gives 0.
template <typename Read, typename Take>
std::optional<Sha1> HashInPieces(uint64_t size, uint8_t* buffer, uint32_t piece, Read&& read, Take&& take) {
  Sha1Hasher hasher;
  for (uint64_t done = 0; done < size;) {
    const auto request = static_cast<uint32_t>(std::min<uint64_t>(piece, size - done));
    const uint32_t delivered = read(done, buffer, request);
    if (delivered == 0) return std::nullopt;
    hasher.Add(buffer, delivered);
    take(done, static_cast<const uint8_t*>(buffer), delivered);
    done += delivered;
  }
  return hasher.Finish();
}
