/*
 * Reads the chunk files of a store on many threads, checks each against the SHA-1 in its name, and
 * gathers what is wrong into one list sorted by name. The folders are listed and held first, then
 * their items are cut into tasks, each writing to an outcome of its own, so that findings need no
 * lock. The calling thread merges the outcomes and sorts the intact chunks. Only then can the
 * manifests' chunks be sought among them, since a chunk counts as present only once its file has
 * been found intact.
 */
#include "storekeep/check_store.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <set>

#include "cli/progress.h"
#include "pipeline/parallel.h"
#include "platform/file.h"
#include "platform/native_text.h"
#include "platform/store_files.h"
#include "platform/system_error.h"
#include "store/file_frame_bytes.h"
#include "store/frame_check.h"
#include "storekeep/listed_chunks.h"
#include "storekeep/store_scan.h"

namespace {

// CheckItem deals with Intact and Unreadable itself, so the default is not reached from there.
const char* DamageText(FrameVerdict verdict) {
  switch (verdict) {
    case FrameVerdict::NotOneFrame: return "not one zstd frame";
    case FrameVerdict::OtherSize: return "its content is not of the size its header gives";
    case FrameVerdict::OtherBytes: return "its content has another SHA-1";
    default: return "";
  }
}

// Empty for a regular file: there only the name is wrong, and the finding already shows it.
const char* StrayText(PathKind kind) {
  switch (kind) {
    case PathKind::Link: return "a symbolic link, never followed";
    case PathKind::Folder: return "a folder";
    case PathKind::File: return "";
    default: return "not a regular file";
  }
}

// What the check of one folder HH found: its findings and its intact chunks.
struct FolderOutcome {
  std::vector<Finding> findings;
  std::vector<ListedChunk> intact;
  // A task fills only files, intact and the two byte counts; CheckStore sets listed and problems
  // at the end.
  CheckTotals totals;
};

// Both times are in nanoseconds and the result is rounded down: 2,900,000,000 between them gives
// 2. A time at or after now gives 0, never a negative age.
int64_t AgeSeconds(int64_t modified, int64_t now) { return modified < now ? (now - modified) / 1000000000 : 0; }

// Checks `item` of the folder `subfolder`, held as `held`: every look at it goes through the
// store's own folders, never through a link that took the place of one since the listing.
void CheckItem(const BeneathRoot& store, const HeldFolder& held, const std::string& subfolder, const StoreItem& item,
               int64_t now, ProgressMeter& progress, FolderOutcome& out) {
  const std::string name = ShownStoreName(subfolder, item.name);
  // The kind on disk counts as much as the name: a folder or link named like a chunk is a stray
  // too.
  if (item.kind != PathKind::File || item.parsed.kind == StoreNameKind::Stray) {
    out.findings.push_back({name, FindingKind::Stray, StrayText(item.kind), {}, 0});
    return;
  }
  if (item.parsed.kind == StoreNameKind::Staged || item.parsed.kind == StoreNameKind::SetAside) {
    const PathStatus status = TimedStatusIn(held, NativeFromBytes(item.name).c_str());
    // A staged file that has gone since the listing is no leftover, so it gives no finding.
    if (status.kind != PathKind::Missing) out.findings.push_back({name, FindingKind::Staged, {}, {}, AgeSeconds(status.modified, now)});
    return;
  }
  // A misplaced file is neither opened nor counted in files. As it never joins the intact chunks,
  // a manifest that lists its chunk also gets a Missing finding, unless the right folder holds an
  // intact copy.
  if (item.parsed.misplaced) {
    out.findings.push_back({name, FindingKind::Misplaced, "belongs in " + item.name.substr(0, 2) + "/", {}, 0});
    return;
  }
  // Opened without waiting and looked at through the handle: what was put in the file's
  // place since the listing (a pipe, a device, a link) is never read.
  const File file(store, StoreRelativePath(subfolder, item.name), LinkRule::Refuse);
  if (file.status.kind == PathKind::Missing && IsMissingCode(file.status.error)) return;  // removed since
  if (file.status.kind == PathKind::Missing) {
    ++out.totals.files;
    out.findings.push_back({name, FindingKind::Unreadable, SystemErrorText(file.status.error), {}, 0});
    return;
  }
  if (!file.is_open()) {
    out.findings.push_back({name, FindingKind::Stray, StrayText(file.status.kind), {}, 0});
    return;
  }
  ++out.totals.files;
  // The name gives only the SHA-1, so no size is expected here; CheckStore compares the decoded
  // size with the manifests' later.
  const FrameCheck check = CheckStoredFrame(FileFrameBytes(file), file.status.size, item.parsed.sha, std::nullopt);
  progress.Add(file.status.size);
  if (check.verdict == FrameVerdict::Unreadable) {
    out.findings.push_back({name, FindingKind::Unreadable, SystemErrorText(check.error), {}, 0});
  } else if (check.verdict != FrameVerdict::Intact) {
    out.findings.push_back({name, FindingKind::Damaged, DamageText(check.verdict), {}, 0});
  } else {
    ++out.totals.intact;
    out.totals.disk_bytes += file.status.size;
    out.totals.decoded_bytes += check.content_size;
    out.intact.push_back({item.parsed.sha, static_cast<uint32_t>(check.content_size)});
  }
}

}  // namespace

CheckResult CheckStore(const NativePath& store, const std::vector<CheckManifest>& manifests, bool show_progress) {
  return CheckStore(store, ListStoreTop(store), manifests, show_progress);
}

CheckResult CheckStore(const NativePath& store_path, const StoreTop& top, const std::vector<CheckManifest>& manifests,
                       bool show_progress) {
  const BeneathRoot store(store_path.c_str(), BytesFromNative(store_path));
  // Read once, before anything is looked at, so that all ages are measured from the same moment.
  const int64_t now = FileClockNow();
  CheckResult result;
  for (const StoreTop::Other& other : top.others)
    result.findings.push_back({other.name, FindingKind::Stray, StrayText(other.kind), {}, 0});
  for (const std::string& claim : top.claims) {
    // A live build's claim is no finding; one that no process holds is a killed build's.
    const ClaimProbe probe = ProbeClaim(StorePath(store_path, {}, claim).c_str(), false);
    if (!probe.held && !probe.removed) result.findings.push_back({claim, FindingKind::Staged, {}, {}, AgeSeconds(probe.modified, now)});
  }
  // The folders, listed first, so that the progress line knows the total.
  std::vector<StoreFolder> folders(top.subfolders.size());
  std::vector<std::unique_ptr<HeldFolder>> held(folders.size());
  std::vector<uint64_t> folder_bytes(folders.size());
  // Each call writes only to slot i of the three vectors, which have their full size beforehand,
  // so the threads share no element.
  ParallelFor(ThreadsFor(folders.size(), 8, UINT_MAX), folders.size(), [&](size_t i) {
    folders[i] = ListStoreFolder(store, top.subfolders[i]);
    held[i] = std::make_unique<HeldFolder>(store, NativeFromBytes(top.subfolders[i]));
    // The sizes serve only the progress total, so without a progress line these extra looks at the
    // files are spared.
    if (show_progress)
      for (const StoreItem& item : folders[i].items)
        if (item.parsed.kind == StoreNameKind::Chunk)
          folder_bytes[i] += TimedStatusIn(*held[i], NativeFromBytes(item.name).c_str()).size;
  });
  struct Task {
    size_t folder, first, end;
  };
  std::vector<Task> tasks;
  uint64_t total = 0;
  for (size_t f = 0; f < folders.size(); ++f) {
    total += folder_bytes[f];
    // A failed listing gives one finding for the folder; any items it did return are still
    // checked.
    if (folders[f].error != 0)
      result.findings.push_back({top.subfolders[f] + "/", FindingKind::Unreadable, SystemErrorText(folders[f].error), {}, 0});
    // Small tasks, so that a folder of large chunks spreads over the threads.
    constexpr size_t ItemsPerTask = 8;
    // The ranges are half-open and stay within one folder: 20 items give 0-8, 8-16 and 16-20, and
    // an empty folder gives no task.
    for (size_t first = 0; first < folders[f].items.size(); first += ItemsPerTask)
      tasks.push_back({f, first, std::min(folders[f].items.size(), first + ItemsPerTask)});
  }
  ProgressMeter progress(show_progress, total);
  std::vector<FolderOutcome> outcomes(tasks.size());
  ParallelFor(ThreadsFor(tasks.size(), 1, UINT_MAX), tasks.size(), [&](size_t t) {
    const Task& task = tasks[t];
    for (size_t i = task.first; i < task.end; ++i)
      CheckItem(store, *held[task.folder], top.subfolders[task.folder], folders[task.folder].items[i], now, progress,
                outcomes[t]);
  });
  progress.Finish();
  // The checks were the last to use the listings and held folders; the outcomes own copies of
  // their names and hashes.
  folders.clear();
  held.clear();
  std::vector<ListedChunk> intact;
  // Merged in task order, so the result does not depend on which thread finished first.
  for (FolderOutcome& outcome : outcomes) {
    result.totals.files += outcome.totals.files;
    result.totals.intact += outcome.totals.intact;
    result.totals.disk_bytes += outcome.totals.disk_bytes;
    result.totals.decoded_bytes += outcome.totals.decoded_bytes;
    for (Finding& finding : outcome.findings) result.findings.push_back(std::move(finding));
    intact.insert(intact.end(), outcome.intact.begin(), outcome.intact.end());
  }
  outcomes.clear();
  // FindChunk searches by halves and needs this order.
  std::sort(intact.begin(), intact.end());
  // Every listed chunk that is not there intact, once, with the first manifest and file that need it.
  std::set<Sha1> reported;
  std::vector<ListedChunk> listed;
  for (const CheckManifest& manifest : manifests) {
    // Distinct within one manifest only; chunks shared between manifests are still repeated here
    // and are dropped when counted below.
    for (const ListedChunk& chunk : DistinctChunksOf(*manifest.manifest)) listed.push_back(chunk);
    for (const auto& entry : manifest.manifest->payload.mappings())
      for (const auto& chunk : entry.chunks()) {
        const std::optional<Sha1> sha = Sha1FromField(chunk.sha());
        // DistinctChunksOf skips the same entries, so a chunk reported as missing is also among
        // those counted as listed.
        if (!sha) continue;
        const ListedChunk* found = FindChunk(intact, *sha);
        // An intact file of another size than the manifest gives counts as missing, since
        // ReadFromStores would pass it over for that chunk.
        if (found != nullptr && found->size == chunk.cb_original()) continue;
        // Later manifests and files that need the same chunk add nothing: the first one met is the
        // one named.
        if (!reported.insert(*sha).second) continue;
        result.findings.push_back({ShownStoreName(HexOf(*sha).substr(0, 2), HexOf(*sha)), FindingKind::Missing,
                                   manifest.path, entry.filename(), 0});
      }
  }
  std::sort(listed.begin(), listed.end());
  // unique moves the distinct entries to the front and returns their end, so the distance is the
  // count: two manifests of 3 chunks with one in common give 6 entries and 5 listed. The tail is
  // left as it is, since the array is not read again.
  result.totals.listed = static_cast<uint64_t>(
      std::unique(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.sha == b.sha; }) -
      listed.begin());
  // Stable, because a damaged chunk that a manifest lists has two findings of the same name:
  // Damaged, added first, stays ahead of Missing.
  std::stable_sort(result.findings.begin(), result.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.name < b.name; });
  // Findings are counted, not files, so such a chunk adds 2 to problems.
  for (const Finding& finding : result.findings)
    if (finding.kind != FindingKind::Staged) ++result.totals.problems;
  return result;
}
