#include "store/frame_check.h"

// For ZSTD_getFrameHeader: the frame's type and window, which the stable API does not give.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "pipeline/tool_shelf.h"

namespace {

struct DecoderFree {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

// The compressed bytes read from a stored file at a time: a frame is never held whole, so
// that a thread's memory for it does not grow with the chunk's size.
constexpr uint32_t FramePiece = uint32_t{128} << 10;

// The window logs a decoder takes: zstd's least, and its default limit (128 MiB).
constexpr int LeastWindowLog = 10;
constexpr int MostWindowLog = 27;

// The smallest window log that holds `size` bytes, within those.
int WindowLogFor(uint64_t size) {
  int log = LeastWindowLog;
  while (log < MostWindowLog && (uint64_t{1} << log) < size) ++log;
  return log;
}

// A check's buffers: the frame's bytes as read, and the content as decoded.
struct FrameBuffers {
  std::unique_ptr<uint8_t[]> input = std::make_unique<uint8_t[]>(FramePiece);
  std::unique_ptr<uint8_t[]> piece = std::make_unique<uint8_t[]>(ChunkPiece);
};

// The buffers of the checks that run at once, on any threads, kept to the end of the process.
ToolShelf<FrameBuffers>& FrameShelf() {
  static ToolShelf<FrameBuffers> shelf([] { return std::make_unique<FrameBuffers>(); });
  return shelf;
}

}  // namespace

std::optional<uint64_t> FrameContentSize(std::span<const uint8_t> header) {
  ZSTD_frameHeader parsed{};
  if (ZSTD_getFrameHeader(&parsed, header.data(), header.size()) != 0 || parsed.frameType != ZSTD_frame ||
      parsed.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN)
    return std::nullopt;
  return parsed.frameContentSize;
}

FrameCheck CheckStoredFrame(const FrameBytes& bytes, uint64_t size, const Sha1& sha,
                            std::optional<uint64_t> expected_size, const ChunkSink* sink) {
  const ToolShelf<FrameBuffers>::Lease buffers(FrameShelf());
  const std::unique_ptr<uint8_t[]>& input = buffers->input;
  const std::unique_ptr<uint8_t[]>& piece = buffers->piece;
  FrameCheck check;
  uint64_t read = 0;
  ZSTD_inBuffer in{};
  auto next_input = [&]() {
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(FramePiece, size - read));
    check.error = bytes(read, input.get(), count);
    if (check.error != 0) {
      check.verdict = check.error < 0 ? FrameVerdict::NotOneFrame : FrameVerdict::Unreadable;
      if (check.error < 0) check.error = 0;
      return false;
    }
    read += count;
    in = {input.get(), count, 0};
    return true;
  };
  auto verdict = [&](FrameVerdict found) {
    check.verdict = found;
    return check;
  };
  if (size == 0) return verdict(FrameVerdict::NotOneFrame);
  if (!next_input()) return check;
  // The header gives the content size. A skippable frame holds no content.
  ZSTD_frameHeader header{};
  if (ZSTD_getFrameHeader(&header, input.get(), in.size) != 0 || header.frameType != ZSTD_frame)
    return verdict(FrameVerdict::NotOneFrame);
  if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN) return verdict(FrameVerdict::OtherSize);
  const unsigned long long declared = header.frameContentSize;
  check.content_size = declared;
  if (expected_size ? declared != *expected_size : declared > MaxChunkContentSize)
    return verdict(FrameVerdict::OtherSize);
  // No frame of `declared` bytes is longer than this.
  if (size > ZSTD_compressBound(declared)) return verdict(FrameVerdict::NotOneFrame);
  // A frame that asks for a window larger than its content is refused here, whether or not
  // the decoder would go on without one (it decodes a frame that fits the output at once).
  const int window_log = WindowLogFor(declared);
  if (header.windowSize > uint64_t{1} << window_log) return verdict(FrameVerdict::NotOneFrame);
  const std::unique_ptr<ZSTD_DStream, DecoderFree> stream(ZSTD_createDStream());
  if (!stream) throw std::bad_alloc();
  if (ZSTD_isError(ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_windowLogMax, window_log))) throw std::bad_alloc();
  Sha1Hasher hasher;
  uint64_t produced = 0;
  for (;;) {
    ZSTD_outBuffer out{piece.get(), ChunkPiece, 0};
    const size_t left = ZSTD_decompressStream(stream.get(), &out, &in);
    if (ZSTD_isError(left)) {
      return verdict(FrameVerdict::NotOneFrame);
    }
    if (out.pos > declared - produced) return verdict(FrameVerdict::OtherSize);
    if (out.pos > 0) {
      hasher.Add(piece.get(), out.pos);
      if (sink) (*sink)(produced, piece.get(), out.pos);
      produced += out.pos;
    }
    if (left == 0) {
      // The frame ends: nothing may follow it.
      if (in.pos != in.size || read != size) return verdict(FrameVerdict::NotOneFrame);
      break;
    }
    if (in.pos == in.size && out.pos < out.size) {
      if (read == size) return verdict(FrameVerdict::NotOneFrame);  // the frame ends early
      if (!next_input()) return check;
    }
  }
  if (produced != declared) return verdict(FrameVerdict::OtherSize);
  return verdict(hasher.Finish() == sha ? FrameVerdict::Intact : FrameVerdict::OtherBytes);
}
