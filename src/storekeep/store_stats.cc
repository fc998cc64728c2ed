/*
 * Measures a store and works out how the given manifests share its chunks. The folders are scanned
 * in parallel and merged into one list sorted by SHA-1. The manifests are then loaded in turn, and
 * their chunks sorted by SHA-1 so that equal ones form runs. A run of several listings is shared;
 * a single one is looked up among the stored chunks and credited to its manifest.
 */
#include "storekeep/store_stats.h"

#include <algorithm>
#include <climits>

#include "pipeline/parallel.h"
#include "platform/file.h"
#include "platform/native_text.h"
#include "platform/store_files.h"
#include "store/frame_check.h"
#include "storekeep/listed_chunks.h"
#include "storekeep/store_scan.h"

namespace {

struct StoredChunk {
  Sha1 sha;
  uint64_t disk_bytes;
  // Compares the SHA-1 alone, so a search can use a probe with any disk_bytes.
  bool operator<(const StoredChunk& other) const { return sha < other.sha; }
};

struct FolderStats {
  std::vector<StoredChunk> chunks;
  uint64_t decoded_bytes = 0;
};

// The chunk files of one folder with their sizes, and what their headers say they decode to.
FolderStats StatsOfFolder(const BeneathRoot& store, const std::string& subfolder) {
  FolderStats stats;
  for (const StoreItem& item : ListStoreFolder(store, subfolder).items) {
    // Misplaced chunks and items of other kinds count towards none of the totals.
    if (item.parsed.kind != StoreNameKind::Chunk || item.parsed.misplaced) continue;
    const File file(store, StoreRelativePath(subfolder, item.name), LinkRule::Refuse);
    // A file that does not open is left out altogether, its size included.
    if (!file.is_open()) continue;
    uint8_t header[18] = {};
    const File::Outcome read = file.TryReadAt(0, header, sizeof header);
    // When the read fails or the header gives no size, only decoded_bytes goes without this chunk;
    // it is still counted with its size on disk.
    if (read.error == 0)
      if (const std::optional<uint64_t> size = FrameContentSize({header, read.delivered})) stats.decoded_bytes += *size;
    stats.chunks.push_back({item.parsed.sha, file.status.size});
  }
  return stats;
}

}  // namespace

StoreStats StatsOfStore(const NativePath& store, const std::vector<std::string>& manifests, size_t& loading) {
  const StoreTop top = ListStoreTop(store);
  const BeneathRoot root(store.c_str(), BytesFromNative(store));
  // Sized before the threads start: each task writes only its own element, so no lock is needed.
  std::vector<FolderStats> folders(top.subfolders.size());
  ParallelFor(ThreadsFor(folders.size(), 4, UINT_MAX), folders.size(),
              [&](size_t i) { folders[i] = StatsOfFolder(root, top.subfolders[i]); });
  StoreStats stats;
  std::vector<StoredChunk> stored;
  for (FolderStats& folder : folders) {
    stats.decoded_bytes += folder.decoded_bytes;
    for (const StoredChunk& chunk : folder.chunks) {
      stats.disk_bytes += chunk.disk_bytes;
      stored.push_back(chunk);
    }
  }
  // Frees the per-folder copies before the manifests are loaded.
  folders.clear();
  stats.chunks = stored.size();
  std::sort(stored.begin(), stored.end());
  // Each listed chunk with the manifest that lists it, grouped by SHA-1.
  struct Listing {
    Sha1 sha;
    uint32_t size;
    uint32_t manifest;
  };
  std::vector<Listing> listings;
  // The counter is the caller's variable: if loading a manifest throws, it still holds that
  // manifest's index.
  for (loading = 0; loading < manifests.size(); ++loading) {
    for (const ListedChunk& chunk : LoadDistinctChunks(manifests[loading]))
      listings.push_back({chunk.sha, chunk.size, static_cast<uint32_t>(loading)});
    // One entry per manifest, in order, so that the index stored in a Listing finds its share
    // below.
    stats.manifests.push_back({manifests[loading], 0, 0, 0, 0, 0});
  }
  std::stable_sort(listings.begin(), listings.end(), [](const Listing& a, const Listing& b) { return a.sha < b.sha; });
  // Each pass takes one run [first, end) of equal SHA-1s. For A A B the runs are [0, 2), shared,
  // and [2, 3), not shared. A manifest lists a chunk once here, so the length counts manifests; a
  // path given twice counts as two.
  for (size_t first = 0; first < listings.size();) {
    size_t end = first + 1;
    while (end < listings.size() && listings[end].sha == listings[first].sha) ++end;
    const bool shared = end - first > 1;
    for (size_t i = first; i < end; ++i) {
      ManifestShare& share = stats.manifests[listings[i].manifest];
      ++share.chunks;
      share.bytes += listings[i].size;
      if (shared) {
        ++share.shared;
      } else {
        // lower_bound gives the first chunk not below the probe, which may be another one or the
        // end, hence the test that follows. A chunk the store lacks still counts in chunks and
        // bytes, but not in own_chunks.
        const auto at = std::lower_bound(stored.begin(), stored.end(), StoredChunk{listings[i].sha, 0});
        if (at != stored.end() && at->sha == listings[i].sha) {
          ++share.own_chunks;
          share.own_disk_bytes += at->disk_bytes;
        }
      }
    }
    first = end;
  }
  return stats;
}
