/*
 * Compresses chunks into zstd frames and files them by hash in a folder that other processes may
 * write to at the same time. Put first tries to refresh a file already under the chunk's name and
 * writes the frame only when there is none, going round again when another writer wins. The
 * constructor makes the folder and its claim before a caller can reach Has or Put. Those methods
 * are const, and the state they change in memory is atomic.
 */
#include "store/chunk_store.h"

#include <zstd.h>

#include <atomic>
#include <stdexcept>

#include "platform/native_text.h"
#include "platform/path_status.h"
#include "platform/staged_file.h"
#include "platform/system_error.h"
#include "store/store_names.h"

namespace {

// Tells this process's staged names apart.
std::atomic<uint64_t> staged_serial{0};

[[noreturn]] void RaiseZstd(size_t code) {
  throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(code));
}

ZSTD_CCtx* Context(void* context) { return static_cast<ZSTD_CCtx*>(context); }

// The chunk's name, 40 lower-case hex digits, as a name in the store.
NativePath Hex(const Sha1& sha) { return NativeFromBytes(HexOf(sha)); }

}  // namespace

ChunkCompressor::ChunkCompressor(int level) : context(ZSTD_createCCtx()) {
  if (context == nullptr) throw std::bad_alloc();
  // Parameters set on the context stay in force for later ZSTD_compress2 calls, so Compress
  // needn't set them again.
  for (const auto& [parameter, value] : {std::pair{ZSTD_c_compressionLevel, level},
                                        std::pair{ZSTD_c_contentSizeFlag, 1}, std::pair{ZSTD_c_checksumFlag, 0}}) {
    const size_t result = ZSTD_CCtx_setParameter(Context(context), parameter, value);
    if (ZSTD_isError(result)) {
      // The destructor does not run when a constructor throws, so the context is freed here.
      ZSTD_freeCCtx(Context(context));
      RaiseZstd(result);
    }
  }
}

ChunkCompressor::~ChunkCompressor() { ZSTD_freeCCtx(Context(context)); }

std::span<const uint8_t> ChunkCompressor::Compress(std::span<const uint8_t> bytes) {
  const size_t bound = ZSTD_compressBound(bytes.size());
  // The buffer only grows, and room for the worst case means a frame cannot fail for lack of
  // space.
  if (frame.size() < bound) frame.resize(bound);
  const size_t size = ZSTD_compress2(Context(context), frame.data(), frame.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(size)) RaiseZstd(size);
  return {frame.data(), size};
}

NativePath ChunkStoreName(const Sha1& sha) {
  const NativePath hex = Hex(sha);
  NativePath name = hex.substr(0, 2);
  AppendPathComponent(name, hex);
  return name;
}

namespace {

// Runs while `claim` is being initialized: the folder has to exist before a file can be made in
// it. Claims and staged files draw on one serial, so two stores in one process get different claim
// names.
NativePath ClaimPath(const NativePath& folder) {
  MakeFolder(folder.c_str(), BytesFromNative(folder));
  NativePath path = folder;
  AppendPathComponent(path, NativeFromBytes(ClaimPrefix + std::to_string(CurrentProcessId()) + "-" +
                                            std::to_string(staged_serial.fetch_add(1, std::memory_order_relaxed))));
  return path;
}

}  // namespace

ChunkStore::ChunkStore(NativePath path)
    : folder(std::move(path)),
      staged_prefix(StagedInfix + std::to_string(CurrentProcessId()) + "-"),
      claim(ClaimPath(folder).c_str(), BytesFromNative(folder)) {}

bool ChunkStore::Refresh(const NativePath& target) const {
  const int code = RefreshModified(target.c_str());
  if (code != 0) {
    // A missing file is an answer, not an error: Put goes on to write the chunk.
    if (IsMissingCode(code)) return false;
    RaiseSystemError(code, BytesFromNative(target));
  }
  // A prune that renamed the file away before the refresh refreshed it where it now is.
  return TimedStatusOf(target.c_str()).kind != PathKind::Missing;
}

bool ChunkStore::Has(const Sha1& sha) const {
  NativePath path = folder;
  AppendPathComponent(path, ChunkStoreName(sha));
  return StatusOf(path.c_str(), false).kind != PathKind::Missing;
}

bool ChunkStore::Put(const Sha1& sha, std::span<const uint8_t> frame) const {
  const NativePath hex = Hex(sha);
  NativePath subfolder = folder;
  AppendPathComponent(subfolder, hex.substr(0, 2));
  NativePath target = subfolder;
  AppendPathComponent(target, hex);
  // The hash's first byte picks the same subfolder as its first two hex digits: 0xab is folder
  // "ab" and flag 171.
  std::atomic<bool>& ready = subfolder_ready[sha.bytes[0]];
  // A file found there is counted on once refreshed; a file that another writer puts there
  // first is refreshed in turn, since a prune may have put back an old one.
  for (;;) {
    if (Refresh(target)) return false;
    if (!ready.load(std::memory_order_acquire)) {
      MakeFolder(subfolder.c_str(), BytesFromNative(subfolder));
      ready.store(true, std::memory_order_release);
    }
    // Each pass takes a new serial number, so neither a retry nor another thread of this process
    // reuses a staged name.
    const std::string suffix = staged_prefix + std::to_string(staged_serial.fetch_add(1, std::memory_order_relaxed));
    const NativePath staged_path = target + NativeFromBytes(suffix);
    if (WriteNewFile(target.c_str(), staged_path.c_str(), frame.data(), frame.size(), BytesFromNative(target)))
      return true;
  }
}
