#pragma once

#include <cryptopp/sha.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "content_manifest.pb.h"
#include "store/chunk_sink.h"

// Checks a chunk's store file as it arrives in pieces of any size (from a web server): it
// must be exactly one zstd frame whose header gives the chunk's size, whose bytes have the
// chunk's SHA-1. The decoded bytes go to the sink as they come, never past the chunk's
// size, and the decoder's window is capped at the chunk's size: whatever arrives, it costs
// no more memory or writes than the chunk itself.
class FrameDecoder {
 public:
  FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;
  ~FrameDecoder();

  // Starts over for `chunk`, whose bytes go to `sink`; `piece` is a buffer of ChunkPiece bytes.
  void Begin(const ContentManifestPayload_FileMapping_ChunkData& chunk, const ChunkSink* sink, uint8_t* piece);

  // The next bytes of the file; false as soon as they cannot be the chunk's frame.
  bool Feed(const uint8_t* data, size_t size);

  // True when the file so far is the whole frame and its bytes are the chunk's.
  bool End();

  // The most bytes a store file of a chunk of `size` bytes may have.
  static uint64_t MaxFrameSize(uint64_t size);

 private:
  bool Decode(const uint8_t* data, size_t size);

  struct Stream;
  std::unique_ptr<Stream> stream_;
  const ContentManifestPayload_FileMapping_ChunkData* chunk_ = nullptr;
  const ChunkSink* sink_ = nullptr;
  uint8_t* piece_ = nullptr;
  CryptoPP::SHA1 sha1_;
  uint8_t header_[18] = {};  // ZSTD_FRAMEHEADERSIZE_MAX
  size_t header_size_ = 0;
  bool header_checked_ = false, ended_ = false, failed_ = false;
  uint64_t produced_ = 0;
};
