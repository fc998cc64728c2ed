#include "diff/compare.h"

#include <climits>

#include "diff/chunk_cost.h"
#include "diff/entry_blocks.h"
#include "diff/entry_change.h"
#include "diff/entry_match.h"
#include "pipeline/parallel.h"

namespace {

// Below this many chunks in all, a thread does not pay for itself.
constexpr size_t MinChunksPerThread = 65536;

}  // namespace

ManifestDiff CompareManifests(const DepotManifest& old_manifest, const DepotManifest& new_manifest,
                              const std::vector<uint32_t>& shared) {
  const ContentManifestPayload& old_payload = old_manifest.payload;
  const ContentManifestPayload& new_payload = new_manifest.payload;
  ManifestDiff diff;
  diff.old_entries = static_cast<size_t>(old_payload.mappings_size());
  diff.new_entries = static_cast<size_t>(new_payload.mappings_size());
  diff.names_encrypted =
      old_manifest.metadata.filenames_encrypted() || new_manifest.metadata.filenames_encrypted();
  const size_t old_blocks = BlockCount(diff.old_entries), new_blocks = BlockCount(diff.new_entries);

  // Three passes over the entries in blocks, each task one block of one payload, each pass
  // needing all of the one before. The passes share out the steps of the name match and of
  // the chunk count, so that each pass reads an entry once for as much as it can do then.
  NameMatcher names(old_payload, new_payload, shared);
  ChunkCounter chunks(old_payload, new_payload, shared);
  // No serial chain limits the passes: they take every CPU.
  const unsigned entry_threads = ThreadsFor(diff.old_entries + diff.new_entries, MinEntriesPerThread, UINT_MAX);
  ParallelFor(entry_threads, old_blocks + new_blocks, [&](size_t task) {
    if (task < old_blocks) {
      names.AddOld(task);
      chunks.CountOld(task);
    } else {
      names.HashNew(task - old_blocks);
      chunks.CountNew(task - old_blocks);
    }
  });
  chunks.Number();

  const unsigned threads = std::max(entry_threads, ThreadsFor(chunks.chunks(), MinChunksPerThread, UINT_MAX));
  ParallelFor(threads, new_blocks + old_blocks, [&](size_t task) {
    if (task < new_blocks)
      names.FindNew(task);
    else
      chunks.AddOld(task - new_blocks);
  });
  EntryMatch match = names.Match();

  // Each matched pair is compared as the count reaches its NEW entry.
  std::vector<uint8_t> what(diff.new_entries, 0);
  ParallelFor(threads, new_blocks, [&](size_t block) {
    chunks.AddNew(block, match.old_of_new, [&](size_t entry) {
      const uint32_t old_entry = match.old_of_new[entry];
      if (old_entry != NoEntry)
        what[entry] = ChangeOf(old_payload.mappings(static_cast<int>(old_entry)),
                               new_payload.mappings(static_cast<int>(entry)));
    });
  });
  diff.chunks = chunks.Cost();

  for (uint32_t entry = 0; entry < diff.new_entries; ++entry) {
    const uint32_t old_entry = match.old_of_new[entry];
    if (old_entry == NoEntry)
      diff.added.push_back(entry);
    else if (what[entry] != 0)
      diff.changed.push_back({entry, old_entry, what[entry]});
    else
      ++diff.unchanged;
  }
  diff.removed = std::move(match.removed);
  return diff;
}
