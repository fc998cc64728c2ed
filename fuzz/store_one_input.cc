/*
 * Turns a fuzz input into a frame, a chunk size and a SHA-1, runs CheckStoredFrame over them and
 * compares an Intact verdict with an independent decode by PlainDecode. StoreInput writes the
 * layout that RunStoreInput reads, so the two must change together. The frame is served through a
 * read callback that can be made to fail, and the content is collected through a sink that aborts
 * on a gap or an excess.
 */
#include "store_one_input.h"

#include <cryptopp/sha.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace {

constexpr size_t HeaderSize = 25;

// The content of `frame` as one plain decode of a single frame gives it, when it is one of
// at most `most` bytes; nothing otherwise.
std::optional<std::string> PlainDecode(std::string_view frame, uint64_t most) {
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  // The declared size is bounded before the buffer is allocated, so a header that claims gigabytes
  // costs nothing.
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > most) return std::nullopt;
  // ZSTD_decompress would decode several frames in a row, so the first must span the whole input.
  // An error code is a huge size_t and fails the comparison too.
  if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) return std::nullopt;
  std::string content(size, '\0');
  const size_t got = ZSTD_decompress(content.data(), content.size(), frame.data(), frame.size());
  if (ZSTD_isError(got) || got != size) return std::nullopt;
  return content;
}

std::string Sha1Of(std::string_view bytes) {
  std::string digest(20, '\0');
  CryptoPP::SHA1().CalculateDigest(reinterpret_cast<uint8_t*>(digest.data()),
                                   reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return digest;
}

}  // namespace

std::string StoreInput(const StoreInputHow& how, std::string_view frame) {
  // For example, a given size and the content's SHA-1 without failing reads make 1 | 2 = 3.
  std::string input(1, static_cast<char>((how.size_given ? 1 : 0) | (how.sha_of_content ? 2 : 0) |
                                         (how.reads_fail ? 4 : 0)));
  for (int shift = 0; shift < 32; shift += 8) input += static_cast<char>(how.chunk_size >> shift);
  // A longer SHA-1 is cut to 20 bytes and the resize pads a shorter one, so the frame starts at
  // offset 25 in both cases.
  input += how.sha.substr(0, 20);
  input.resize(HeaderSize, '\0');
  input += frame;
  return input;
}

StoreOutcome RunStoreInput(const uint8_t* data, size_t size) {
  if (size < HeaderSize) return StoreOutcome::Ignored;
  const bool size_given = data[0] & 1, sha_of_content = data[0] & 2, reads_fail = data[0] & 4;
  const uint32_t raw_size = uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16 | uint32_t{data[4]} << 24;
  // The limit itself can be reached: 1048576 stays as it is, and 1048577 wraps to 0.
  const uint32_t chunk_size = raw_size % (MaxStoreInputChunk + 1);
  const std::string_view frame(reinterpret_cast<const char*>(data) + HeaderSize, size - HeaderSize);
  std::optional<uint64_t> expected;
  if (size_given) {
    expected = chunk_size;
  } else {
    // Only a declared size above the limit is ignored here. Frames with an unreadable or absent
    // size go on, so that the checker meets them.
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (declared != ZSTD_CONTENTSIZE_ERROR && declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > MaxStoreInputChunk)
      return StoreOutcome::Ignored;
  }
  const std::optional<std::string> plain = PlainDecode(frame, MaxStoreInputChunk);
  std::string sha(reinterpret_cast<const char*>(data) + 5, 20);
  // When the plain decode fails there is no content to hash, and the input's own 20 bytes stay.
  if (sha_of_content && plain) sha = Sha1Of(*plain);

  // With a 100-byte frame, fail_from is 50: a read that ends at 50 succeeds and one that ends at
  // 51 fails.
  const uint64_t fail_from = reads_fail ? frame.size() / 2 : UINT64_MAX;
  const FrameBytes bytes = [&](uint64_t offset, uint8_t* destination, uint32_t count) {
    // The offset is compared first, so the subtraction cannot wrap below zero.
    if (offset > frame.size() || count > frame.size() - offset) return -1;
    if (offset + count > fail_from) return 5;  // as EIO
    std::memcpy(destination, frame.data() + offset, count);
    return 0;
  };
  std::string content;
  const uint64_t limit = expected ? *expected : MaxStoreInputChunk;
  const ChunkSink sink = [&](uint64_t offset, const uint8_t* piece, size_t count) {
    // Each accepted piece keeps content.size() at or below limit, so limit - content.size() cannot
    // wrap on the next call.
    if (offset != content.size() || count > limit - content.size()) std::abort();
    content.append(reinterpret_cast<const char*>(piece), count);
  };
  const FrameCheck check = CheckStoredFrame(bytes, frame.size(), *Sha1FromField(sha), expected, &sink);
  // A refusal is not compared with the plain decode, because the checker may refuse frames that
  // zstd itself accepts, such as one with a large window.
  if (check.verdict != FrameVerdict::Intact) return StoreOutcome::Refused;
  // reads_fail is part of the condition because the second half of the frame could not be read, so
  // no Intact verdict can be right then.
  if (!plain || content != *plain || Sha1Of(content) != sha || (expected && content.size() != *expected) ||
      check.content_size != content.size() || reads_fail)
    std::abort();
  return StoreOutcome::Intact;
}
