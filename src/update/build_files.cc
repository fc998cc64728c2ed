#include "update/build_files.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "http/url_store.h"
#include "manifest/sha1.h"
#include "pipeline/chunk_tasks.h"
#include "pipeline/parallel.h"
#include "pipeline/tool_shelf.h"
#include "platform/system_error.h"
#include "store/store_reader.h"
#include "update/entry_modes.h"
#include "update/update_names.h"
#include "cli/progress.h"

namespace {

using Mapping = ContentManifestPayload_FileMapping;
using Chunk = ContentManifestPayload_FileMapping_ChunkData;

// A thread pays for itself from this many bytes to make on.
constexpr size_t MinBytesPerThread = size_t{16} << 20;

// Making a file, whatever its size (its creation, its mode, its sync and its renames), costs
// about as much as writing this many bytes: many small files are made on many threads.
constexpr size_t BytesPerFile = size_t{256} << 10;

// From this many files on, the staged files are synced all at once after they are made, where
// the system can, rather than each on its own: a sync waits for the disk, and many small
// files would wait for it one after the other.
constexpr size_t SyncAllFrom = 256;

// From this many files on, the files are made a batch at a time: the state of the files
// being made stays bounded however many the manifest holds.
constexpr size_t FilesPerBatch = 16384;

// What an earlier run left staged for a file: that copy is made on, each chunk at its offset
// checked and kept when intact, before any other source is tried.
enum class LeftStaged { Nothing, Part, Complete };

// One file being made, shared by the tasks that hold its chunks; made for the files of one
// batch at a time.
struct FileWork {
  const FileToMake* file = nullptr;
  const Mapping* entry = nullptr;
  TreePath path;            // where it goes
  std::string staged_name;  // the StagedName of its path, without a suffix
  LeftStaged left = LeftStaged::Nothing;
  std::vector<char> found;  // per chunk, in stored order; each written by one task
  std::atomic<size_t> pieces_left{0};
  std::mutex open_mutex;
  // One copy by the system at a time into the staged part: such a copy takes the file's
  // lock for each page it writes, and threads that wait for it there spin on the CPUs.
  std::mutex copy_mutex;
  bool spread = false;              // its chunks are in several pieces, made on several threads
  std::atomic<bool> shares{false};  // a copy into it shared the source's blocks
  bool open_tried = false;
  std::unique_ptr<File> out;  // the staged part while it is written; null in a dry run
  bool complete = false;          // every chunk found, the part synced and closed
  std::atomic<int> waiting{0};    // chunks left for the URL stores, fetched after the tasks
  std::atomic<bool> failed{false};  // the system refused its staged part: `error` says why
  std::string error;                // set once, under open_mutex

  // The system refused something of this file's staged part: the file fails, the others go
  // on. A full disk is every file's failure, and ends the run.
  void Fail(const std::system_error& refusal) {
    if (IsDiskFullError(refusal.code().value())) throw refusal;
    const std::lock_guard<std::mutex> lock(open_mutex);
    if (!failed.load(std::memory_order_relaxed)) error = refusal.code().message();
    failed.store(true, std::memory_order_release);
  }

  // The staged part, opened by the first piece that needs it: what an earlier run left
  // staged, or a new file.
  const File* Out(const FolderTree* tree, bool dry_run) {
    if (tree == nullptr || dry_run) return nullptr;
    const std::lock_guard<std::mutex> lock(open_mutex);
    if (!open_tried) {
      open_tried = true;
      const TreePath part = StagedPart();
      if (left == LeftStaged::Nothing) {
        // A part left that the look did not see holds nothing that counts: it is replaced.
        out = std::make_unique<File>(tree->Create(part, true));
        if (entry->size() != 0) out->SetSize(entry->size());
      } else {
        if (left == LeftStaged::Complete) tree->Rename(Staged(), part);
        // A complete copy has its final mode, perhaps read-only.
        tree->SetMode(part, FileMode{});
        out = std::make_unique<File>(tree->OpenWrite(part));
        out->SetSize(entry->size());
      }
    }
    return out.get();
  }

  // What an earlier run left staged for the file, to be checked chunk by chunk: the staged
  // part itself in a run that writes, the copy opened to read in a dry run; null for none.
  const File* Left(const FolderTree* tree, bool dry_run) {
    if (tree == nullptr || left == LeftStaged::Nothing) return nullptr;
    if (!dry_run) return Out(tree, dry_run);
    const std::lock_guard<std::mutex> lock(open_mutex);
    if (!open_tried) {
      open_tried = true;
      try {
        left_view = std::make_unique<File>(
            tree->OpenRead(left == LeftStaged::Complete ? Staged() : StagedPart()));
      } catch (const std::system_error&) {
      }
    }
    return left_view.get();
  }
  std::unique_ptr<File> left_view;  // a dry run's view of what was left staged

  // Being written; once complete and synced, renamed into place.
  TreePath StagedPart() const { return StagedPath(staged_name + StagedPartSuffix); }
  // Where an earlier run may have left a complete copy.
  TreePath Staged() const { return StagedPath(staged_name); }
};

// A chunk that no place before the first URL store holds: it is fetched once every task
// is done, straight into its file's staged part, which stays open for it.
struct Deferred {
  FileWork* work = nullptr;
  int chunk = 0;
  size_t store = 0;  // the first URL store
};

// What one task found, added up after all tasks are done.
struct TaskTotals {
  uint64_t written = 0, from_folder = 0, from_store = 0;
  std::vector<std::string> bad_store_files;
  std::vector<StoreTally> stores;  // per store: what the folder stores gave
  std::vector<Deferred> deferred;
};

// Takes `chunk` from `source` at `from` by reads, and writes it into `out` (none in a dry
// run): true when the bytes have the chunk's SHA-1. A source that fails to read is passed
// over; a failed write raises.
bool TakeFromFile(const File& source, uint64_t from, const Chunk& chunk, const File* out, uint8_t* buffer) {
  const auto read = [&](uint64_t done, uint8_t* into, uint32_t count) -> uint32_t {
    try {
      return source.ReadAt(from + done, into, count);
    } catch (const std::system_error&) {
      return 0;
    }
  };
  const auto write = [&](uint64_t done, const uint8_t* bytes, uint32_t count) {
    if (out != nullptr) out->WriteAt(chunk.offset() + done, bytes, count);
  };
  const std::optional<Sha1> sha = HashInPieces(chunk.cb_original(), buffer, ChunkPiece, read, write);
  return sha && SameSha1(*sha, chunk.sha());
}

// True when the `chunk.cb_original()` bytes at `offset` of `file` have the chunk's SHA-1.
bool HasChunk(const File& file, uint64_t offset, const Chunk& chunk, uint8_t* buffer) {
  return TakeFromFile(file, offset, chunk, nullptr, buffer);
}

// A task's read buffer, made by the first piece with chunks to read: many empty files need none.
struct ReadBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  uint8_t* Get(bool needed) {
    if (!bytes && needed) bytes = std::make_unique_for_overwrite<uint8_t[]>(ChunkPiece);
    return bytes.get();
  }
};

// The files of FOLDER that one task reads, each opened once; null for one that does not open.
class SourceFiles {
 public:
  explicit SourceFiles(const FolderTree* tree) : tree_(tree) {}
  const File* Get(const TreePath& path) {
    auto [item, added] = files_.try_emplace(&path);
    if (added && tree_ != nullptr) {
      try {
        item->second = std::make_unique<File>(tree_->OpenRead(path));
      } catch (const std::system_error&) {
      }
    }
    return item->second.get();
  }

 private:
  const FolderTree* tree_;
  std::map<const TreePath*, std::unique_ptr<File>> files_;
};

// A place in FOLDER to take a chunk from.
struct Place {
  const TreePath* path = nullptr;  // none: no place in FOLDER is known
  uint64_t offset = 0;
  bool Is(const TreePath& other, uint64_t at) const { return path != nullptr && offset == at && *path == other; }
};

// What the chunk workers of one task work with besides the file: the run's places, stores
// and progress, and the task's own files of FOLDER, buffer and totals.
struct TaskContext {
  const ChunkPlaces& places;
  const std::vector<StoreSource>& stores;
  ProgressMeter& progress;
  SourceFiles& sources;
  uint8_t* buffer;
  TaskTotals& totals;
};

// The first place to try for `chunk`: the file at the entry's name, at the chunk's offset,
// unless the manifests place the chunk elsewhere in that file and not there (bytes that an
// insertion moved), then there; else the first place a manifest gives for its SHA-1. Any
// place that holds the bytes gives the same file: trying the likely one first saves copies
// that would fail their check.
Place FirstPlace(const FileWork& file, const Chunk& chunk, const ChunkPlaces& places) {
  const bool own_bytes = file.file->own_bytes;
  const std::vector<ChunkPlace>* found = places.Find(chunk.sha());
  if (found == nullptr || found->empty()) return own_bytes ? Place{&file.path, chunk.offset()} : Place{};
  const std::vector<ChunkPlace>& listed = *found;
  if (own_bytes) {
    const ChunkPlace* moved = nullptr;
    for (const ChunkPlace& place : listed) {
      if (places.files[place.file] != file.path) continue;
      if (place.offset == chunk.offset()) return {&file.path, chunk.offset()};
      if (moved == nullptr) moved = &place;
    }
    if (moved != nullptr) return {&places.files[moved->file], moved->offset};
    return {&file.path, chunk.offset()};
  }
  return {&places.files[listed.front().file], listed.front().offset};
}

// Takes the chunks [first, end) of `work`'s file, which lie end to end, from `source`, where
// they would lie end to end from `from`: where the system copies between the files itself,
// one copy for them all, then each chunk's bytes checked; else chunk by chunk through the
// process. Marks the chunks found; the others are left to MakeChunk.
void TakeRun(FileWork& work, int first, int end, const File& source, uint64_t from, const File* out,
             const TaskContext& task) {
  uint8_t* const buffer = task.buffer;
  const auto& entry = *work.entry;
  const uint64_t to = entry.chunks(first).offset();
  uint64_t available = 0;
  try {
    available = source.Size();
  } catch (const std::system_error&) {
    return;
  }
  if (available < from) return;
  // Only the chunks that the source holds bytes for.
  uint64_t size = 0;
  for (int c = first; c < end; ++c) {
    const uint64_t bytes = entry.chunks(c).cb_original();
    if (available - from - size < bytes) {
      end = c;
      break;
    }
    size += bytes;
  }
  if (end == first) return;

  File::Copy copy = File::Copy::None;
  if (out != nullptr) {
    try {
      const std::lock_guard<std::mutex> lock(work.copy_mutex);
      copy = out->CopyRangeFrom(source, from, to, size);
      if (copy == File::Copy::Shared) work.shares.store(true, std::memory_order_relaxed);
    } catch (const std::system_error&) {
      // A failed read of the source and a failed write look alike here: chunk by chunk
      // through the process, a source that fails is passed over and a failed write raises.
      copy = File::Copy::None;
    }
  }
  if (copy == File::Copy::Copied) out->StartWriteOut(to, size);
  // A clone shares the source's blocks but not its cached pages: the source's bytes are
  // checked, read after the clone, and then the blocks are shown to be the same ones.
  uint64_t at = 0;
  bool any = false;
  for (int c = first; c < end; ++c) {
    const Chunk& chunk = entry.chunks(c);
    bool found = false;
    if (copy == File::Copy::None)
      found = TakeFromFile(source, from + at, chunk, out, buffer);
    else if (copy == File::Copy::Shared)
      found = HasChunk(source, from + at, chunk, buffer);
    else
      found = HasChunk(*out, chunk.offset(), chunk, buffer);
    work.found[static_cast<size_t>(c)] = found;
    any = any || found;
    at += chunk.cb_original();
  }
  if (copy == File::Copy::Shared && any && !out->SharesBlocksWith(source, from, to, size)) {
    for (int c = first; c < end; ++c) {
      auto& found = work.found[static_cast<size_t>(c)];
      if (found) found = HasChunk(*out, entry.chunks(c).offset(), entry.chunks(c), buffer);
    }
  }
  for (int c = first; c < end; ++c)
    if (work.found[static_cast<size_t>(c)]) task.totals.from_folder += entry.chunks(c).cb_original();
}

// Finds chunk `c` of `work`'s file in the order of the sources, `tried` passed over, and
// puts it into the staged part; from the first URL store on, it is left to FetchChunks.
bool MakeChunk(FileWork& work, int c, const File* out, const Place& tried, const TaskContext& task) {
  const std::vector<StoreSource>& stores = task.stores;
  TaskTotals& totals = task.totals;
  const bool own_bytes = work.file->own_bytes;
  const Chunk& chunk = work.entry->chunks(c);
  auto& found = work.found[static_cast<size_t>(c)];
  if (own_bytes && !tried.Is(work.path, chunk.offset())) {
    if (const File* own = task.sources.Get(work.path)) TakeRun(work, c, c + 1, *own, chunk.offset(), out, task);
    if (found) return true;
  }
  if (const std::vector<ChunkPlace>* listed = task.places.Find(chunk.sha())) {
    for (const ChunkPlace& place : *listed) {
      const TreePath& path = task.places.files[place.file];
      if (own_bytes && place.offset == chunk.offset() && path == work.path) continue;  // tried first
      if (tried.Is(path, place.offset)) continue;
      if (const File* source = task.sources.Get(path)) TakeRun(work, c, c + 1, *source, place.offset, out, task);
      if (found) return true;
    }
  }
  const ChunkSink sink = [&](uint64_t offset, const uint8_t* data, size_t size) {
    if (out != nullptr) out->WriteAt(chunk.offset() + offset, data, static_cast<uint32_t>(size));
  };
  for (size_t s = 0; s < stores.size(); ++s) {
    if (stores[s].url) {
      totals.deferred.push_back({&work, c, s});
      work.waiting.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    uint64_t frame_size = 0;
    if (ReadFromStores({stores[s].folder}, chunk, sink, totals.bad_store_files, &frame_size)) {
      totals.from_store += chunk.cb_original();
      ++totals.stores[s].chunks;
      totals.stores[s].bytes += frame_size;
      return true;
    }
  }
  return false;
}

// Makes the chunks [first, end) of `work`'s file: runs of chunks whose first places lie end
// to end in one file are taken together, and what they do not give is found chunk by chunk.
void MakePiece(FileWork& work, int first, int end, const File* out, const File* left, const TaskContext& task) {
  const FileWork& file = work;
  TaskTotals& totals = task.totals;
  ProgressMeter& progress = task.progress;
  const auto& entry = *work.entry;
  // What an earlier run staged stays where it is when it holds the chunk.
  if (left != nullptr) {
    for (int c = first; c < end; ++c) {
      const Chunk& chunk = entry.chunks(c);
      if (!HasChunk(*left, chunk.offset(), chunk, task.buffer)) continue;
      work.found[static_cast<size_t>(c)] = 1;
      totals.from_folder += chunk.cb_original();
    }
  }
  std::vector<Place> first_places;
  first_places.reserve(static_cast<size_t>(end - first));
  for (int c = first; c < end; ++c) first_places.push_back(FirstPlace(file, entry.chunks(c), task.places));
  const auto first_place = [&](int c) -> const Place& { return first_places[static_cast<size_t>(c - first)]; };
  for (int c = first; c < end;) {
    const Chunk& head = entry.chunks(c);
    if (work.found[static_cast<size_t>(c)]) {
      if (out != nullptr) totals.written += head.cb_original();
      progress.Add(head.cb_original());
      ++c;
      continue;
    }
    const Place& place = first_place(c);
    int run_end = c + 1;
    uint64_t next_to = head.offset() + head.cb_original();
    if (place.path != nullptr) {
      uint64_t next_from = place.offset + head.cb_original();
      for (; run_end < end; ++run_end) {
        const Chunk& next = entry.chunks(run_end);
        const Place& its = first_place(run_end);
        if (its.path != place.path || its.offset != next_from || next.offset() != next_to) break;
        if (work.found[static_cast<size_t>(run_end)]) break;
        next_to += next.cb_original();
        next_from += next.cb_original();
      }
    }
    // Pages that a clone would not use are not made.
    if (out != nullptr && work.spread && !work.shares.load(std::memory_order_relaxed))
      out->ReadyPages(head.offset(), next_to - head.offset());
    if (place.path != nullptr) {
      if (const File* source = task.sources.Get(*place.path))
        TakeRun(work, c, run_end, *source, place.offset, out, task);
    }
    for (int k = c; k < run_end; ++k) {
      const Chunk& chunk = entry.chunks(k);
      auto& found = work.found[static_cast<size_t>(k)];
      if (!found) found = MakeChunk(work, k, out, first_place(k), task);
      if (found && out != nullptr) totals.written += chunk.cb_original();
      progress.Add(chunk.cb_original());
    }
    c = run_end;
  }
}

// The last piece of a file is done: it is synced when complete (with `sync` false, the run
// syncs every file at once after), and closed; complete or not, it stays a staged part, with
// what it holds, to be renamed into place or made on by a later run.
void FinishFile(FileWork& work, bool sync) {
  if (!work.out || work.waiting.load(std::memory_order_acquire) > 0) return;
  work.complete = !work.failed.load(std::memory_order_acquire) &&
                  std::all_of(work.found.begin(), work.found.end(), [](char found) { return found != 0; });
  if (work.complete) {
    try {
      work.out->SetMode(ModeOf(*work.entry));
      if (sync) work.out->Sync();
    } catch (const std::system_error& refusal) {
      work.Fail(refusal);
      work.complete = false;
    }
  }
  work.out->Close();
  work.out.reset();
}

// What a run of BuildFiles shares across its batches.
struct BuildRun {
  const FolderTree* tree;
  const ContentManifestPayload& payload;
  const std::set<std::string>& leftovers;
  const ChunkPlaces& places;
  const std::vector<StoreSource>& stores;
  const HttpOptions& http;
  bool dry_run;
  bool show_progress;
  bool sync_all;  // the staged files are synced at once after all are made
  ProgressMeter& progress;
  std::array<bool, 256> buckets{};  // the staging folder's subfolders made or found so far
  BuildOutcome& outcome;
};

// The staging folder's subfolder of each file of `works` is there: found, or made in place
// of whatever stands at its name.
void MakeBuckets(BuildRun& run, const std::deque<FileWork>& works) {
  for (const FileWork& work : works) {
    const auto bucket = static_cast<size_t>(std::stoul(work.staged_name.substr(0, 2), nullptr, 16));
    if (run.buckets[bucket]) continue;
    run.buckets[bucket] = true;
    const TreePath path = StagedBucket(work.staged_name);
    const PathStatus status = run.tree->Status(path);
    if (status.kind == PathKind::Folder) continue;
    if (status.kind != PathKind::Missing) run.tree->RemoveAll(path);
    run.tree->MakeFolder(path);
  }
}

// Makes the files [first, end) of `files`, as BuildFiles makes them all, adding what they
// gave and lacked to the run's outcome.
void BuildBatch(BuildRun& run, const std::vector<FileToMake>& files, size_t first, size_t end) {
  const FolderTree* tree = run.tree;
  const bool dry_run = run.dry_run;
  const auto& stores = run.stores;
  std::deque<FileWork> works(end - first);
  // Each file's path and staged name, on many threads: a name is a SHA-1 of the path.
  const size_t batch = end - first;
  constexpr size_t NamesPerTask = 256;
  ParallelFor(ThreadsFor(batch, 4 * NamesPerTask, UINT_MAX), (batch + NamesPerTask - 1) / NamesPerTask,
              [&](size_t task) {
                for (size_t k = task * NamesPerTask; k < std::min(batch, (task + 1) * NamesPerTask); ++k) {
                  FileWork& work = works[k];
                  work.file = &files[first + k];
                  work.entry = &run.payload.mappings(static_cast<int>(work.file->index));
                  work.path = EntryTreePath(*work.entry);
                  work.staged_name = StagedName(FoldedName(TreePathText(work.path)));
                  if (run.leftovers.count(work.staged_name) != 0)
                    work.left = LeftStaged::Complete;
                  else if (run.leftovers.count(work.staged_name + StagedPartSuffix) != 0)
                    work.left = LeftStaged::Part;
                }
              });
  if (tree != nullptr && !dry_run) MakeBuckets(run, works);

  ChunkTasks<FileWork> tasks;
  for (FileWork& work : works) {
    const int chunks = work.entry->chunks_size();
    work.found.assign(static_cast<size_t>(chunks), 0);
    if (chunks == 0) {
      tasks.Add(work, 0, 0, 0);
      continue;
    }
    const Mapping& entry = *work.entry;
    tasks.AddChunks(work, chunks, [&](int i) { return entry.chunks(i).cb_original(); });
    work.spread = work.pieces_left.load(std::memory_order_relaxed) > 1;
  }
  tasks.Finish();

  const bool sync_all = run.sync_all;
  std::vector<TaskTotals> totals(tasks.Tasks());
  for (TaskTotals& task : totals) task.stores.resize(stores.size());
  std::vector<StoreTally>& url_tallies = run.outcome.stores;
  BuildOutcome& outcome = run.outcome;
  std::vector<std::string> url_bad_files;
  try {
    const size_t work = tasks.total + batch * BytesPerFile;
    ToolShelf<ReadBuffer> buffers([] { return std::make_unique<ReadBuffer>(); });
    ParallelFor(ThreadsFor(work, MinBytesPerThread, UINT_MAX), tasks.Tasks(), [&](size_t task) {
      const ToolShelf<ReadBuffer>::Lease buffer(buffers);
      SourceFiles sources(tree);
      for (size_t i = tasks.Begin(task); i < tasks.ends[task]; ++i) {
        FileWork& work = *tasks.pieces[i].file;
        const bool reads = tasks.pieces[i].end > tasks.pieces[i].first;
        const TaskContext context{run.places, stores,       run.progress,
                                  sources,    buffer->Get(reads), totals[task]};
        try {
          const File* out = work.Out(tree, dry_run);
          if (!work.failed.load(std::memory_order_acquire))
            MakePiece(work, tasks.pieces[i].first, tasks.pieces[i].end, out, work.Left(tree, dry_run), context);
        } catch (const std::system_error& refusal) {
          work.Fail(refusal);
        }
        if (work.pieces_left.fetch_sub(1, std::memory_order_acq_rel) == 1) FinishFile(work, !sync_all);
      }
    });
    // The chunks left for the URL stores, fetched into the parts that wait for them, in any
    // order, each written at its offset as it arrives.
    std::vector<WantedChunk> wanted;
    std::vector<FileWork*> wanted_work;
    std::vector<int> wanted_index;
    for (TaskTotals& task : totals) {
      for (const Deferred& deferred : task.deferred) {
        const Chunk& chunk = deferred.work->entry->chunks(deferred.chunk);
        const File* out = deferred.work->out.get();
        WantedChunk& want = wanted.emplace_back();
        want.chunk = &chunk;
        want.store = deferred.store;
        FileWork& work = *deferred.work;
        // A write that the system refuses fails this file alone, as in the tasks.
        want.sink = [&work, out, &chunk](uint64_t offset, const uint8_t* data, size_t size) {
          if (out == nullptr || work.failed.load(std::memory_order_acquire)) return;
          try {
            out->WriteAt(chunk.offset() + offset, data, static_cast<uint32_t>(size));
          } catch (const std::system_error& refusal) {
            work.Fail(refusal);
          }
        };
        wanted_work.push_back(deferred.work);
        wanted_index.push_back(deferred.chunk);
      }
    }
    if (!wanted.empty()) {
      run.progress.Finish();
      FetchChunks(stores, wanted, run.http, dry_run || tree == nullptr, url_tallies, url_bad_files,
                  run.show_progress);
      for (size_t i = 0; i < wanted.size(); ++i) {
        FileWork& work = *wanted_work[i];
        const Chunk& chunk = *wanted[i].chunk;
        if (wanted[i].found) {
          work.found[static_cast<size_t>(wanted_index[i])] = 1;
          outcome.bytes_from_store += chunk.cb_original();
          if (work.out) outcome.bytes_written += chunk.cb_original();
        }
      }
      for (size_t i = 0; i < wanted.size(); ++i) {
        FileWork& work = *wanted_work[i];
        if (work.waiting.fetch_sub(1, std::memory_order_acq_rel) == 1) FinishFile(work, !sync_all);
      }
    }
  } catch (...) {
    // What was written stays staged: a later run takes what of it is intact.
    for (FileWork& work : works) work.out.reset();
    throw;
  }

  for (TaskTotals& task : totals) {
    outcome.bytes_written += task.written;
    outcome.bytes_from_folder += task.from_folder;
    outcome.bytes_from_store += task.from_store;
    for (std::string& bad : task.bad_store_files) outcome.bad_store_files.push_back(std::move(bad));
    for (size_t s = 0; s < stores.size(); ++s) {
      url_tallies[s].chunks += task.stores[s].chunks;
      url_tallies[s].bytes += task.stores[s].bytes;
    }
  }
  for (std::string& bad : url_bad_files) outcome.bad_store_files.push_back(std::move(bad));
  for (size_t k = 0; k < batch; ++k) {
    FileWork& work = works[k];
    if (work.failed.load(std::memory_order_acquire)) {
      outcome.not_made.push_back({first + k, {}, std::move(work.error)});
      continue;
    }
    std::vector<NeededChunk> missing;
    for (size_t c = 0; c < work.found.size(); ++c) {
      if (work.found[c]) continue;
      const Chunk& chunk = work.entry->chunks(static_cast<int>(c));
      missing.push_back({chunk.sha(), chunk.offset(), chunk.cb_original(), chunk.cb_compressed()});
    }
    if (!missing.empty()) outcome.not_made.push_back({first + k, std::move(missing), {}});
  }
}

}  // namespace

BuildOutcome BuildFiles(const FolderTree* tree, const ContentManifestPayload& payload,
                        const std::vector<FileToMake>& files, const std::set<std::string>& leftovers,
                        const ChunkPlaces& places, const std::vector<StoreSource>& stores, const HttpOptions& http,
                        bool dry_run, bool show_progress) {
  BuildOutcome outcome;
  outcome.stores.resize(stores.size());
  uint64_t total = 0;
  for (const FileToMake& file : files)
    for (const Chunk& chunk : payload.mappings(static_cast<int>(file.index)).chunks()) total += chunk.cb_original();
  ProgressMeter progress(show_progress, total);
  const bool sync_all = tree != nullptr && !dry_run && files.size() >= SyncAllFrom && tree->CanSyncAll();
  BuildRun run{tree, payload, leftovers, places, stores, http, dry_run, show_progress, sync_all, progress, {}, outcome};
  try {
    for (size_t first = 0; first < files.size(); first += FilesPerBatch)
      BuildBatch(run, files, first, std::min(files.size(), first + FilesPerBatch));
    progress.Finish();
    if (sync_all) tree->SyncAll();
  } catch (...) {
    progress.Finish();
    throw;
  }
  return outcome;
}
