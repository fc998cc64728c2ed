/*
 * Makes the store target's seeds by compressing a few contents, damaging some of the frames and
 * packing each with StoreInput. Compress makes ordinary frames in one call, and LargeWindowFrame
 * edits a streamed frame's header by hand. The lambda in StoreSeedCorpus leaves sha_of_content
 * set, so its seeds carry the SHA-1 of whatever the plain decode gives; the last seed is built
 * without it because it needs a wrong SHA-1.
 */
#include "store_seed_corpus.h"

#include <zstd.h>

#include <stdexcept>
#include <string>

#include "store_one_input.h"
#include "support/depot_builder.h"

namespace {

// ZSTD_compressBound is the worst case for a single-call compression, so the frame fits even when
// the content does not shrink. The one-call encoder knows the size and writes it into the header.
std::string Compress(const std::string& content, int level) {
  std::string frame(ZSTD_compressBound(content.size()), '\0');
  const size_t size = ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), level);
  if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
  frame.resize(size);
  return frame;
}

}  // namespace

std::string LargeWindowFrame(const std::string& content, int window_log) {
  // Streamed without a pledged size, the encoder keeps the window asked for and writes no
  // content size; the header then gains one: frame header descriptor bits 6-7 = 2 (4 bytes),
  // the 4 bytes after the window descriptor.
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // The value is a base-2 logarithm: 27 asks for a window of 128 MiB.
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
  std::string frame(ZSTD_compressBound(content.size()) + 32, '\0');
  ZSTD_inBuffer in{content.data(), content.size(), 0};
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  // All of it first without an end, or the encoder would take its size as pledged.
  size_t left = ZSTD_compressStream2(context, &out, &in, ZSTD_e_continue);
  // ZSTD_e_end returns 0 once the frame is complete and flushed; a positive value means that
  // output is still waiting for room.
  if (!ZSTD_isError(left)) left = ZSTD_compressStream2(context, &out, &in, ZSTD_e_end);
  // The context is freed before the check below can throw, so a failure does not leak it.
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(left) || left != 0) throw std::runtime_error("zstd: the frame did not fit");
  frame.resize(out.pos);
  // Magic (4), descriptor (1), window descriptor (1), then the blocks.
  if ((static_cast<uint8_t>(frame[4]) & 0xE3) != 0) throw std::runtime_error("zstd: unexpected frame header");
  // The check above found bits 6-7 clear, so setting 0x80 makes that field exactly 2. It also
  // found bit 5 clear, which means a window descriptor is present, and bits 0-1 clear, which means
  // no dictionary ID follows it.
  frame[4] = static_cast<char>(static_cast<uint8_t>(frame[4]) | 0x80);
  std::string size;
  // The 4-byte form is stored little-endian without an offset: 70000 is 0x00011170 and becomes 70
  // 11 01 00.
  for (int shift = 0; shift < 32; shift += 8) size += static_cast<char>(content.size() >> shift);
  // Index 6 is just past the magic, the descriptor and the window descriptor, where the format
  // expects the content size.
  frame.insert(6, size);
  return frame;
}

std::vector<Seed> StoreSeedCorpus() {
  const std::string small = "a chunk of a store\n", pattern = PatternBytes(70000, 7), zeros(300000, '\0');
  const std::string frame = Compress(pattern, 1);
  std::vector<Seed> seeds;
  auto add = [&](const std::string& name, const std::string& stored, uint32_t size, bool intact, bool size_given = true,
                 bool reads_fail = false) {
    StoreInputHow how;
    how.size_given = size_given;
    how.chunk_size = size;
    how.reads_fail = reads_fail;
    seeds.push_back({name, StoreInput(how, stored), intact, false});
  };
  add("small", Compress(small, 1), small.size(), true);
  // With size_given false the size argument has no effect on the check, so 0 is only a filler.
  add("small-any-size", Compress(small, 1), 0, true, false);
  add("pattern", frame, pattern.size(), true);
  add("pattern-level-19", Compress(pattern, 19), pattern.size(), true, false);
  add("zeros", Compress(zeros, 3), zeros.size(), true);
  add("empty", Compress("", 1), 0, true);
  add("cut-short", frame.substr(0, frame.size() - 3), pattern.size(), false);
  add("byte-after", frame + "x", pattern.size(), false);
  add("second-frame", frame + Compress("x", 1), pattern.size(), false, false);
  // The frames hold 1000 and 69000 bytes: their contents add up to the chunk, but the file is not
  // one frame.
  add("two-frames-of-one-chunk", Compress(pattern.substr(0, 1000), 1) + Compress(pattern.substr(1000), 1),
      pattern.size(), false);
  // The frame declares 70000 bytes and the chunk is given as 69999, so only the size is wrong.
  add("other-size", frame, pattern.size() - 1, false);
  add("large-window", LargeWindowFrame(pattern, 27), pattern.size(), false);
  add("reads-fail", Compress(zeros, 1), zeros.size(), false, true, true);
  add("not-a-frame", "not a frame at all", 18, false);
  // A skippable frame (magic 0x184D2A50, length 4) and no content size.
  add("skippable", std::string("\x50\x2A\x4D\x18\x04\x00\x00\x00" "abcd", 12), 4, false, false);
  // The frame is intact and its size is right, so the SHA-1 is the one thing left to refuse.
  // Clearing sha_of_content makes the run use the bytes of sha.
  StoreInputHow other;
  other.sha_of_content = false;
  other.chunk_size = pattern.size();
  other.sha = std::string(20, 'x');
  seeds.push_back({"other-sha", StoreInput(other, frame), false, false});
  return seeds;
}
