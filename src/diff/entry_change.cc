/*
 * Compares two matched entries and gathers their differences as bits. ChangeOf tests each kind by
 * itself, so several bits can be set at once. SameContent tries the single fields and the chunk
 * count first and walks the chunks only when those agree.
 */
#include "diff/entry_change.h"

#include "diff/shared_chunks.h"
#include "manifest/manifest_format.h"

namespace {

using FileMapping = ContentManifestPayload_FileMapping;

bool SameContent(const FileMapping& old_entry, const FileMapping& new_entry) {
  if (old_entry.size() != new_entry.size() || old_entry.sha_content() != new_entry.sha_content() ||
      old_entry.chunks_size() != new_entry.chunks_size())
    return false;
  if (SameChunkMessages(old_entry, new_entry)) return true;
  // Chunks are compared by position, so the same chunks in another order count as a change.
  for (int i = 0; i < old_entry.chunks_size(); ++i) {
    const auto& old_chunk = old_entry.chunks(i);
    const auto& new_chunk = new_entry.chunks(i);
    if (old_chunk.offset() != new_chunk.offset() || old_chunk.cb_original() != new_chunk.cb_original() ||
        old_chunk.sha() != new_chunk.sha())
      return false;
  }
  return true;
}

}  // namespace

uint8_t ChangeOf(const FileMapping& old_entry, const FileMapping& new_entry) {
  // An entry that the pair's load shares between the manifests (decoded once from the same
  // bytes) is the same message.
  if (&old_entry == &new_entry) return 0;
  uint8_t what = 0;
  // The XOR keeps the folder bit only when one side alone has it; FlagsChange is then set too,
  // giving at least 1 + 4 = 5.
  if ((old_entry.flags() ^ new_entry.flags()) & FolderFlag) what |= TypeChange;
  if (!SameContent(old_entry, new_entry)) what |= ContentChange;
  if (old_entry.flags() != new_entry.flags()) what |= FlagsChange;
  if (old_entry.linktarget() != new_entry.linktarget()) what |= LinkChange;
  return what;
}
