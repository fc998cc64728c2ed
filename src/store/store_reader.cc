#include "store/store_reader.h"

#include <cstdint>
#include <optional>

#include "platform/file.h"
#include "platform/native_text.h"
#include "platform/store_files.h"
#include "store/chunk_store.h"
#include "store/file_frame_bytes.h"
#include "store/frame_check.h"

namespace {

using Chunk = ContentManifestPayload_FileMapping_ChunkData;

}  // namespace

NativePath StoreFilePath(const NativePath& store, const Sha1& sha) {
  NativePath path = store;
  AppendPathComponent(path, ChunkStoreName(sha));
  return path;
}

bool ReadFromStores(const std::vector<NativePath>& stores, const Chunk& chunk, const ChunkSink& sink,
                    std::vector<std::string>& bad_files, uint64_t* frame_size) {
  const std::optional<Sha1> sha = Sha1FromField(chunk.sha());
  if (!sha) return false;
  for (const NativePath& store : stores) {
    const NativePath path = StoreFilePath(store, *sha);
    // Opened without waiting, and looked at through the handle: a pipe or a device put in
    // the file's place is passed over, never read.
    const File file = File::TryOpen(path.c_str());
    if (file.status.kind == PathKind::Missing && IsMissingCode(file.status.error)) continue;
    if (file.is_open()) {
      // The sink's own errors (a write to the staged copy that failed) end the run.
      if (CheckStoredFrame(FileFrameBytes(file), file.status.size, *sha, chunk.cb_original(), &sink).verdict ==
          FrameVerdict::Intact) {
        if (frame_size != nullptr) *frame_size = file.status.size;
        return true;
      }
    }
    bad_files.push_back(BytesFromNative(path));
  }
  return false;
}
