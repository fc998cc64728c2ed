/*
 * Decodes one zstd frame that arrives in pieces of any length and checks it against its chunk's
 * size and SHA-1. The order is Begin, Feed for each piece in file order, then End, which gives the
 * verdict. Feed gathers the first 18 bytes to compare the declared size before anything is
 * decoded. Decode hashes the content and passes it to the sink before the hash can be checked.
 */
#include "store/frame_decoder.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_windowLogMax, ZSTD_FRAMEHEADERSIZE_MAX
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>

static_assert(ZSTD_FRAMEHEADERSIZE_MAX == 18);

struct FrameDecoder::Stream {
  ZSTD_DStream* stream = ZSTD_createDStream();
  ~Stream() { ZSTD_freeDStream(stream); }
};

FrameDecoder::FrameDecoder() : stream_(std::make_unique<Stream>()) {
  if (stream_->stream == nullptr) throw std::bad_alloc();
}

FrameDecoder::~FrameDecoder() = default;

uint64_t FrameDecoder::MaxFrameSize(uint64_t size) { return ZSTD_compressBound(size); }

// Only pointers are kept: the chunk, the sink and `piece`, which needs room for ChunkPiece bytes,
// must last until End.
void FrameDecoder::Begin(const ContentManifestPayload_FileMapping_ChunkData& chunk, const ChunkSink* sink,
                         uint8_t* piece) {
  chunk_ = &chunk;
  sink_ = sink;
  piece_ = piece;
  sha1_.Restart();
  header_size_ = 0;
  header_checked_ = ended_ = failed_ = false;
  produced_ = 0;
  ZSTD_DCtx_reset(stream_->stream, ZSTD_reset_session_and_parameters);
  // A frame needs no window larger than its content.
  int log = ZSTD_WINDOWLOG_MIN;
  while (log < ZSTD_WINDOWLOG_MAX && (uint64_t{1} << log) < chunk.cb_original()) ++log;
  // Content of 1 MiB gives log 20, one byte more gives 21.
  ZSTD_DCtx_setParameter(stream_->stream, ZSTD_d_windowLogMax, log);
}

bool FrameDecoder::Feed(const uint8_t* data, size_t size) {
  if (failed_) return false;
  if (!header_checked_) {
    // The content size in the header, once enough of it is here.
    const size_t take = std::min(size, sizeof header_ - header_size_);
    // With pieces of 10 and 20 bytes, the first is stored whole and the second gives 8 bytes here,
    // leaving 12 for Decode below.
    std::memcpy(header_ + header_size_, data, take);
    header_size_ += take;
    data += take;
    size -= take;
    if (header_size_ < sizeof header_) return true;
    header_checked_ = true;
    // zstd's "unknown" and "error" results are close to 2^64, so they never equal a 32-bit chunk
    // size. The assignment makes the failure last: later Feed calls and End return false.
    if (ZSTD_getFrameContentSize(header_, header_size_) != chunk_->cb_original()) return !(failed_ = true);
    if (!Decode(header_, header_size_)) return !(failed_ = true);
  }
  if (size > 0 && !Decode(data, size)) return !(failed_ = true);
  return true;
}

bool FrameDecoder::Decode(const uint8_t* data, size_t size) {
  ZSTD_inBuffer in{data, size, 0};
  while (in.pos < in.size) {
    if (ended_) return false;  // bytes after the frame
    ZSTD_outBuffer out{piece_, ChunkPiece, 0};
    const size_t left = ZSTD_decompressStream(stream_->stream, &out, &in);
    if (ZSTD_isError(left)) return false;
    // Tested before hashing and the sink, so the sink is never given bytes past the chunk's size.
    if (produced_ + out.pos > chunk_->cb_original()) return false;
    if (out.pos > 0) {
      sha1_.Update(piece_, out.pos);
      if (sink_ && *sink_) (*sink_)(produced_, piece_, out.pos);
      produced_ += out.pos;
    }
    if (left == 0) ended_ = true;
  }
  // Output that the decoder holds back still (a full piece buffer).
  while (!ended_) {
    ZSTD_outBuffer out{piece_, ChunkPiece, 0};
    ZSTD_inBuffer none{nullptr, 0, 0};
    const size_t left = ZSTD_decompressStream(stream_->stream, &out, &none);
    if (ZSTD_isError(left)) return false;
    if (produced_ + out.pos > chunk_->cb_original()) return false;
    // Nothing came out and the frame is still open: the decoder needs the next piece.
    if (out.pos == 0 && left != 0) break;
    if (out.pos > 0) {
      sha1_.Update(piece_, out.pos);
      if (sink_ && *sink_) (*sink_)(produced_, piece_, out.pos);
      produced_ += out.pos;
    }
    if (left == 0) ended_ = true;
  }
  return true;
}

// Call it once per Begin: Final restarts the hash, so a second call would compare the digest of no
// bytes.
bool FrameDecoder::End() {
  if (failed_) return false;
  if (!header_checked_) {
    // A file shorter than the largest header.
    header_checked_ = true;
    if (ZSTD_getFrameContentSize(header_, header_size_) != chunk_->cb_original()) return false;
    if (!Decode(header_, header_size_)) return false;
  }
  if (!ended_ || produced_ != chunk_->cb_original()) return false;
  uint8_t digest[CryptoPP::SHA1::DIGESTSIZE];
  sha1_.Final(digest);
  return chunk_->sha().size() == sizeof digest && std::memcmp(digest, chunk_->sha().data(), sizeof digest) == 0;
}
