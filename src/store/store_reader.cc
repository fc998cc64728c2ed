#include "store/store_reader.h"

#include <cryptopp/sha.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <span>
#include <system_error>

#include "store/chunk_store.h"
#include "platform/file_handle.h"
#include "platform/native_text.h"
#include "platform/path_status.h"

namespace {

using Chunk = ContentManifestPayload_FileMapping_ChunkData;

struct DecoderFree {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

// The compressed bytes read from a store file at a time: a frame is never held whole, so
// that a thread's memory for it does not grow with the chunk's size.
constexpr uint32_t FramePiece = uint32_t{128} << 10;

// Decompresses the `size` bytes of `file`, which must be exactly one zstd frame of `chunk`'s
// size and SHA-1, into `sink`; false when they are not, or cannot be read. Only the sink's
// errors raise.
bool DecodeFrame(const FileHandle& file, uint64_t size, const Chunk& chunk, const ChunkSink& sink) {
  thread_local std::unique_ptr<uint8_t[]> input, piece;
  if (!input) input = std::make_unique<uint8_t[]>(FramePiece);
  if (!piece) piece = std::make_unique<uint8_t[]>(ChunkPiece);
  uint64_t read = 0;
  ZSTD_inBuffer in{};
  auto next_input = [&]() {
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(FramePiece, size - read));
    try {
      file.ReadExactlyAt(read, input.get(), count);
    } catch (const std::system_error&) {
      return false;
    } catch (const std::range_error&) {
      return false;
    }
    read += count;
    in = {input.get(), count, 0};
    return true;
  };
  // The header gives the content size (a skippable frame or another format gives none).
  if (!next_input() || ZSTD_getFrameContentSize(input.get(), in.size) != chunk.cb_original()) return false;
  const std::unique_ptr<ZSTD_DStream, DecoderFree> stream(ZSTD_createDStream());
  if (!stream) throw std::bad_alloc();
  CryptoPP::SHA1 sha1;
  uint64_t produced = 0;
  for (;;) {
    ZSTD_outBuffer out{piece.get(), ChunkPiece, 0};
    const size_t left = ZSTD_decompressStream(stream.get(), &out, &in);
    if (ZSTD_isError(left)) return false;
    if (produced + out.pos > chunk.cb_original()) return false;
    if (out.pos > 0) {
      sha1.Update(piece.get(), out.pos);
      sink(produced, piece.get(), out.pos);
      produced += out.pos;
    }
    if (left == 0) {
      // The frame ends: nothing may follow it.
      if (in.pos != in.size || read != size) return false;
      break;
    }
    if (in.pos == in.size && out.pos < out.size) {
      if (read == size) return false;  // the frame ends early
      if (!next_input()) return false;
    }
  }
  if (produced != chunk.cb_original()) return false;
  uint8_t digest[CryptoPP::SHA1::DIGESTSIZE];
  sha1.Final(digest);
  return std::memcmp(digest, chunk.sha().data(), sizeof digest) == 0;
}

}  // namespace

NativePath StoreFilePath(const NativePath& store, const std::string& sha) {
  NativePath path = store;
  AppendPathComponent(path, ChunkStoreName(std::span<const uint8_t, 20>(reinterpret_cast<const uint8_t*>(sha.data()), 20)));
  return path;
}

bool ReadFromStores(const std::vector<NativePath>& stores, const Chunk& chunk, const ChunkSink& sink,
                    std::vector<std::string>& bad_files, uint64_t* frame_size) {
  if (chunk.sha().size() != CryptoPP::SHA1::DIGESTSIZE) return false;
  for (const NativePath& store : stores) {
    const NativePath path = StoreFilePath(store, chunk.sha());
    const PathStatus status = StatusOf(path.c_str(), true);
    if (status.kind == PathKind::Missing && status.error == 0) continue;
    if (status.kind == PathKind::File && status.size > 0 && status.size <= ZSTD_compressBound(chunk.cb_original())) {
      std::optional<FileHandle> file;
      try {
        file.emplace(path.c_str());
      } catch (const std::system_error&) {
      }
      // The sink's own errors (a write to the staged copy that failed) end the run.
      if (file && DecodeFrame(*file, status.size, chunk, sink)) {
        if (frame_size != nullptr) *frame_size = status.size;
        return true;
      }
    }
    bad_files.push_back(BytesFromNative(path));
  }
  return false;
}
