/*
 * Reads a chunk from local store folders, where it lies as a zstd frame in a file named from its
 * SHA-1. ReadFromStores tries the stores in order, loads a file whole and has DecodeFrame stream
 * it to the sink in pieces. The SHA-1 is known only after the last piece, so the sink may hold
 * wrong bytes when a store fails; the next store starts again at offset 0, and only a true result
 * makes the bytes count.
 */
#include "update/chunk_store.h"

#include <cryptopp/sha.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <system_error>

#include "build/chunk_store.h"
#include "platform/file_handle.h"
#include "platform/native_text.h"
#include "platform/path_status.h"

namespace {

using Chunk = ContentManifestPayload_FileMapping_ChunkData;

struct DecoderFree {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

// Decompresses the one frame in `frame` into `sink`; false when it is not exactly one frame
// of `chunk`'s size and SHA-1.
bool DecodeFrame(const std::vector<uint8_t>& frame, const Chunk& chunk, const ChunkSink& sink) {
  // Bytes after the frame make the sizes differ.
  if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) return false;
  if (ZSTD_getFrameContentSize(frame.data(), frame.size()) != chunk.cb_original()) return false;
  const std::unique_ptr<ZSTD_DStream, DecoderFree> stream(ZSTD_createDStream());
  if (!stream) throw std::bad_alloc();
  thread_local std::unique_ptr<uint8_t[]> piece;
  if (!piece) piece = std::make_unique<uint8_t[]>(ChunkPiece);
  CryptoPP::SHA1 sha1;
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  uint64_t produced = 0;
  for (;;) {
    ZSTD_outBuffer out{piece.get(), ChunkPiece, 0};
    const size_t left = ZSTD_decompressStream(stream.get(), &out, &in);
    if (ZSTD_isError(left)) return false;
    // Tested before the sink runs, so that it gets no bytes past the chunk's end.
    if (produced + out.pos > chunk.cb_original()) return false;
    if (out.pos > 0) {
      sha1.Update(piece.get(), out.pos);
      sink(produced, piece.get(), out.pos);
      produced += out.pos;
    }
    if (left == 0) break;
    // With the input used up, room left in the piece means no more can come; a full piece may
    // leave output in the decoder, so the loop goes on.
    if (in.pos == in.size && out.pos < out.size) return false;  // the frame ends early
  }
  if (produced != chunk.cb_original()) return false;
  uint8_t digest[CryptoPP::SHA1::DIGESTSIZE];
  sha1.Final(digest);
  return std::memcmp(digest, chunk.sha().data(), sizeof digest) == 0;
}

}  // namespace

// `sha` must hold at least 20 bytes, since the span takes that many unchecked.
NativePath StoreFilePath(const NativePath& store, const std::string& sha) {
  NativePath path = store;
  AppendPathComponent(path, ChunkStoreName(std::span<const uint8_t, 20>(reinterpret_cast<const uint8_t*>(sha.data()), 20)));
  return path;
}

bool ReadFromStores(const std::vector<NativePath>& stores, const Chunk& chunk, const ChunkSink& sink,
                    std::vector<std::string>& bad_files) {
  if (chunk.sha().size() != CryptoPP::SHA1::DIGESTSIZE) return false;
  for (const NativePath& store : stores) {
    const NativePath path = StoreFilePath(store, chunk.sha());
    const PathStatus status = StatusOf(path.c_str(), true);
    // Plain absence is normal; a failed look falls through and is listed as bad.
    if (status.kind == PathKind::Missing && status.error == 0) continue;
    bool read = false;
    std::vector<uint8_t> frame;
    // The size is capped before the buffer is allocated, and must fit the 32-bit read length.
    if (status.kind == PathKind::File && status.size <= ZSTD_compressBound(chunk.cb_original()) &&
        status.size <= UINT32_MAX) {
      try {
        const FileHandle file(path.c_str());
        frame.resize(static_cast<size_t>(status.size));
        file.ReadExactlyAt(0, frame.data(), static_cast<uint32_t>(frame.size()));
        read = true;
      } catch (const std::system_error&) {
      } catch (const std::range_error&) {
      }
    }
    // The sink's own errors (a write to the staged copy that failed) end the run.
    if (read && DecodeFrame(frame, chunk, sink)) return true;
    bad_files.push_back(BytesFromNative(path));
  }
  return false;
}
