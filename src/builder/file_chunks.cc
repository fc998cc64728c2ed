#include "builder/file_chunks.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "builder/content_cuts.h"
#include "builder/distinct_chunks.h"
#include "builder/folder_walk.h"
#include "manifest/integrity.h"
#include "manifest/sha1.h"
#include "messages/messages.h"
#include "pipeline/chunk_tasks.h"
#include "pipeline/parallel.h"
#include "pipeline/tool_shelf.h"
#include "platform/file.h"
#include "platform/native_text.h"
#include "platform/system_error.h"
#include "text/shown_name.h"
#include "cli/progress.h"

namespace {

using Chunk = ContentManifestPayload_FileMapping_ChunkData;

// Content-defined candidates are looked for in pieces of files of this size.
constexpr uint64_t CandidatePiece = uint64_t{1} << 20;

// Files up to this size are read once, by one task, which takes the SHA-1 of the whole file
// on the way; larger ones spread their chunks over many tasks, and one more task reads the
// whole file for its SHA-1, the one serial chain of the file, which starts first.
constexpr uint64_t OneTaskFileSize = uint64_t{16} << 20;

// The whole file's SHA-1 is read in pieces of this size.
constexpr uint32_t ReadPiece = uint32_t{1} << 20;

// A thread pays for itself from this many bytes to read on.
constexpr size_t MinBytesPerThread = size_t{16} << 20;

// Reads exactly `count` bytes at `offset`; a file that ends first has changed.
void ReadExactly(const BeneathRoot& root, const File& file, const NativePath& relative, uint64_t offset,
                 uint8_t* destination, uint64_t count) {
  for (uint64_t done = 0; done < count;) {
    const auto request = static_cast<uint32_t>(std::min<uint64_t>(count - done, uint64_t{1} << 30));
    const File::Outcome read = file.TryReadAt(offset + done, destination + done, request);
    if (read.error != 0) RaiseSystemError(read.error, ShownPathBeneath(root, relative));
    if (read.delivered == 0) RaiseChangedBeneath(root, relative);
    done += read.delivered;
  }
}

// Raises unless `file` opened as a regular file: the system's code, or, when something else
// stands there now (or the way to it is a link now), that the file changed.
void RequireOpen(const BeneathRoot& root, const File& file, const NativePath& relative) {
  if (file.is_open()) return;
  if (file.status.error != 0) RaiseItemFailure(root, relative, PathKind::File, file.status.error);
  RaiseChangedBeneath(root, relative);
}

std::unique_ptr<File> Open(const BeneathRoot& root, const NativePath& relative) {
  auto file = std::make_unique<File>(root, relative, LinkRule::Refuse);
  RequireOpen(root, *file, relative);
  return file;
}

// Raises unless the open file still has the stamp it was listed with: the same file, of the
// same size, times of last write and of last change.
void CheckUnchanged(const BeneathRoot& root, const File& file, const FileToChunk& job) {
  FileStamp now;
  if (const int code = StampOfOpenFile(file, now); code != 0)
    RaiseSystemError(code, ShownPathBeneath(root, *job.relative));
  if (!(now == job.stamp)) RaiseChangedBeneath(root, *job.relative);
}

// What a running task holds: the chunk's bytes and its compressor, reused from chunk to
// chunk.
struct ThreadTools {
  explicit ThreadTools(int level) : compressor(level) {}
  std::vector<uint8_t> bytes;
  ChunkCompressor compressor;
};

using ToolSets = ToolShelf<ThreadTools>;

// A file whose cut candidates are found in pieces of CandidatePiece bytes, piece k of it
// being ChunkTasks' "chunk" k.
struct CutFile {
  size_t index = 0;                              // in the files
  std::vector<std::vector<CutCandidate>> found;  // per piece, each written by one task
  std::atomic<size_t> pieces_left{0};
};

std::vector<std::vector<uint64_t>> FindCuts(const BeneathRoot& root, const std::vector<FileToChunk>& files,
                                            const ChunkingOptions& options, unsigned threads, ToolSets& shelf,
                                            bool show_progress) {
  std::vector<std::vector<uint64_t>> cuts(files.size());
  if (!options.content) {
    for (size_t i = 0; i < files.size(); ++i) cuts[i] = FixedCuts(options.chunk_size, files[i].entry->size());
    return cuts;
  }
  const ContentCutting cutting(options.chunk_size);
  std::deque<CutFile> cut_files;
  ChunkTasks<CutFile> tasks;
  for (size_t i = 0; i < files.size(); ++i) {
    const uint64_t size = files[i].entry->size();
    if (size <= cutting.min_size) {
      if (size > 0) cuts[i] = {size};
      continue;
    }
    CutFile& file = cut_files.emplace_back();
    file.index = i;
    file.found.resize((size - 1) / CandidatePiece + 1);
    for (size_t piece = 0; piece < file.found.size(); ++piece) {
      const uint64_t begin = piece * CandidatePiece;
      tasks.Add(file, static_cast<int>(piece), static_cast<int>(piece + 1), std::min(size - begin, CandidatePiece));
    }
  }
  if (tasks.pieces.empty()) return cuts;
  tasks.Finish();
  ProgressMeter progress(show_progress, tasks.total, stderr, "scanned for cuts");
  ParallelFor(threads, tasks.Tasks(), [&](size_t task) {
    const ToolSets::Lease tools(shelf);
    std::vector<uint8_t>& bytes = (*tools).bytes;
    for (size_t j = tasks.Begin(task); j < tasks.ends[task]; ++j) {
      const ChunkTasks<CutFile>::Piece& piece = tasks.pieces[j];
      const FileToChunk& file = files[piece.file->index];
      const uint64_t begin = static_cast<uint64_t>(piece.first) * CandidatePiece;
      const uint64_t end = std::min(file.entry->size(), begin + CandidatePiece);
      const uint64_t warm_up = std::min<uint64_t>(begin, 63);
      const uint64_t from = begin - warm_up;
      if (bytes.size() < end - from) bytes.resize(end - from);
      const std::unique_ptr<File> handle = Open(root, *file.relative);
      ReadExactly(root, *handle, *file.relative, from, bytes.data(), end - from);
      std::vector<CutCandidate>& found = piece.file->found[static_cast<size_t>(piece.first)];
      FindCutCandidates(cutting, bytes.data(), end - from, warm_up, from, found);
      progress.Add(end - begin);
    }
  });
  progress.Finish();
  std::vector<CutCandidate> candidates;
  for (CutFile& file : cut_files) {
    candidates.clear();
    for (std::vector<CutCandidate>& found : file.found) {
      candidates.insert(candidates.end(), found.begin(), found.end());
      std::vector<CutCandidate>().swap(found);
    }
    cuts[file.index] = FixCuts(cutting, candidates, files[file.index].entry->size());
  }
  return cuts;
}

// The open file of a job, shared by the tasks that hold its chunks.
struct FileState {
  const BeneathRoot* root = nullptr;
  const FileToChunk* job = nullptr;
  // Read by one task whole, which takes the whole file's SHA-1 on the way; else its chunks
  // spread over tasks, and one task of its own takes that SHA-1.
  bool one_task = false;
  std::atomic<size_t> pieces_left{0};  // with the task of the whole file's SHA-1
  std::mutex mutex;
  bool open_tried = false;
  std::unique_ptr<File> file;
  Sha1 whole{};  // the SHA-1 of the whole file

  const File& Open() {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!open_tried) {
      open_tried = true;
      file = std::make_unique<File>(*root, *job->relative, LinkRule::Refuse);
    }
    RequireOpen(*root, *file, *job->relative);
    return *file;
  }

  // A piece of this file is done; the last one checks that the file did not change, and
  // closes it.
  void PieceDone() {
    if (pieces_left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const std::lock_guard<std::mutex> lock(mutex);
    if (file && file->is_open()) CheckUnchanged(*root, *file, *job);
    file.reset();
  }
};

// Chunks [first, end) of a file: all of them, with the whole file's SHA-1 taken on the way,
// for a file that one task reads.
using Piece = ChunkTasks<FileState>::Piece;

struct ChunkWork {
  const BeneathRoot& root;
  const ChunkStore* store;
  DistinctChunks& distinct;
  ProgressMeter& progress;
  std::atomic<uint64_t>& written;

  void DoChunks(const Piece& piece, ThreadTools& tools) {
    FileState& state = *piece.file;
    ContentManifestPayload_FileMapping& entry = *state.job->entry;
    const File& file = state.Open();
    // A file of one chunk has that chunk's SHA-1.
    const bool take_whole = state.one_task && entry.chunks_size() > 1;
    Sha1Hasher whole;
    for (int i = piece.first; i < piece.end; ++i) {
      Chunk& chunk = *entry.mutable_chunks(i);
      const uint32_t size = chunk.cb_original();
      if (tools.bytes.size() < size) tools.bytes.resize(size);
      ReadExactly(root, file, *state.job->relative, chunk.offset(), tools.bytes.data(), size);
      const Sha1 sha = Sha1Of(tools.bytes.data(), size);
      if (take_whole) whole.Add(tools.bytes.data(), size);
      chunk.set_sha(sha.data(), Sha1::Size);
      chunk.set_crc(Crc32(tools.bytes.data(), size));
      if (distinct.Claim(sha)) {
        const std::span<const uint8_t> frame = tools.compressor.Compress({tools.bytes.data(), size});
        distinct.SetCompressedSize(sha, static_cast<uint32_t>(frame.size()));
        if (store != nullptr && store->Put(sha, frame)) written.fetch_add(1, std::memory_order_relaxed);
      }
      // A file that one task reads whole counts here, a larger one where its SHA-1 is taken.
      if (state.one_task) progress.Add(size);
    }
    if (take_whole) state.whole = whole.Finish();
  }

  void DoWhole(FileState& state, ThreadTools& tools) {
    const File& file = state.Open();
    std::vector<uint8_t>& bytes = tools.bytes;
    if (bytes.size() < ReadPiece) bytes.resize(ReadPiece);
    const auto read = [&](uint64_t done, uint8_t* into, uint32_t count) {
      ReadExactly(root, file, *state.job->relative, done, into, count);
      return count;
    };
    const auto count = [&](uint64_t, const uint8_t*, uint32_t piece) { progress.Add(piece); };
    state.whole = *HashInPieces(state.job->entry->size(), bytes.data(), ReadPiece, read, count);
  }
};

// How many threads the build's reading takes: every byte is read once into chunks, a large
// file's once more for its SHA-1 and, with content-defined cuts, once more for the cuts.
unsigned ReadingThreads(const std::vector<FileToChunk>& files, const ChunkingOptions& options) {
  uint64_t reading = 0;
  for (const FileToChunk& file : files) {
    const uint64_t size = file.entry->size();
    reading += size > OneTaskFileSize ? 2 * size : size;
    if (options.content && size > options.chunk_size / 4) reading += size;
  }
  return ThreadsFor(reading, MinBytesPerThread, UINT_MAX);
}

// Gives each entry its chunks, their offsets and sizes, from its file's cuts; the number of
// chunks.
uint64_t LayOutChunks(const std::vector<FileToChunk>& files, const std::vector<std::vector<uint64_t>>& cuts) {
  uint64_t chunks = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    ContentManifestPayload_FileMapping& entry = *files[i].entry;
    entry.mutable_chunks()->Reserve(static_cast<int>(cuts[i].size()));
    uint64_t offset = 0;
    for (const uint64_t end : cuts[i]) {
      Chunk& chunk = *entry.add_chunks();
      chunk.set_offset(offset);
      chunk.set_cb_original(static_cast<uint32_t>(end - offset));
      offset = end;
    }
    chunks += cuts[i].size();
  }
  return chunks;
}

// The work, in tasks: first the whole-file SHA-1 of each large file, longest first, then the
// chunks in file order.
struct ChunkPlan {
  std::deque<FileState> states;  // per file
  std::vector<FileState*> wholes;
  ChunkTasks<FileState> tasks;

  size_t Tasks() const { return wholes.size() + tasks.Tasks(); }
};

void PlanChunks(const BeneathRoot& root, const std::vector<FileToChunk>& files, ChunkPlan& plan) {
  for (const FileToChunk& file : files) {
    FileState& state = plan.states.emplace_back();
    state.root = &root;
    state.job = &file;
    const uint64_t size = file.entry->size();
    const int chunks = file.entry->chunks_size();
    if (chunks == 0) continue;
    if (size <= OneTaskFileSize) {
      state.one_task = true;
      plan.tasks.Add(state, 0, chunks, size);
      continue;
    }
    plan.wholes.push_back(&state);
    state.pieces_left.fetch_add(1, std::memory_order_relaxed);
    plan.tasks.AddChunks(state, chunks, [&](int i) { return file.entry->chunks(i).cb_original(); });
  }
  if (!plan.tasks.pieces.empty()) plan.tasks.Finish();
  std::stable_sort(plan.wholes.begin(), plan.wholes.end(), [](const FileState* a, const FileState* b) {
    return a->job->entry->size() > b->job->entry->size();
  });
}

// Task `task` of the plan, with a set of tools from `shelf`.
void RunTask(ChunkPlan& plan, size_t task, ChunkWork& work, ToolSets& shelf) {
  const ToolSets::Lease tools(shelf);
  if (task < plan.wholes.size()) {
    work.DoWhole(*plan.wholes[task], *tools);
    plan.wholes[task]->PieceDone();
    return;
  }
  task -= plan.wholes.size();
  for (size_t i = plan.tasks.Begin(task); i < plan.tasks.ends[task]; ++i) {
    work.DoChunks(plan.tasks.pieces[i], *tools);
    plan.tasks.pieces[i].file->PieceDone();
  }
}

// Once the tasks are done: each entry's sha_content and its chunks' frame lengths.
void FinishEntries(const std::deque<FileState>& states, const DistinctChunks& distinct) {
  for (const FileState& state : states) {
    ContentManifestPayload_FileMapping& entry = *state.job->entry;
    if (entry.chunks_size() == 0) {
      entry.set_sha_content(Sha1Of(nullptr, 0).data(), Sha1::Size);
      continue;
    }
    if (entry.chunks_size() == 1)
      entry.set_sha_content(entry.chunks(0).sha());
    else
      entry.set_sha_content(state.whole.data(), Sha1::Size);
    for (Chunk& chunk : *entry.mutable_chunks())
      chunk.set_cb_compressed(distinct.CompressedSize(*Sha1FromField(chunk.sha())));
  }
}

}  // namespace

ChunkTotals ChunkFiles(const BeneathRoot& root, const std::vector<FileToChunk>& files, const ChunkingOptions& options,
                       int level, const ChunkStore* store, bool show_progress) {
  const unsigned threads = ReadingThreads(files, options);
  ToolSets shelf([level] { return std::make_unique<ThreadTools>(level); });
  const std::vector<std::vector<uint64_t>> cuts = FindCuts(root, files, options, threads, shelf, show_progress);
  uint64_t total = 0;
  for (const FileToChunk& file : files) total += file.entry->size();
  ProgressMeter progress(show_progress, total, stderr, "read");
  ChunkTotals totals;
  totals.chunks = LayOutChunks(files, cuts);

  ChunkPlan plan;
  PlanChunks(root, files, plan);
  DistinctChunks distinct;
  std::atomic<uint64_t> written{0};
  ChunkWork work{root, store, distinct, progress, written};
  ParallelFor(threads, plan.Tasks(), [&](size_t task) { RunTask(plan, task, work, shelf); });
  progress.Finish();

  FinishEntries(plan.states, distinct);
  totals.unique_chunks = distinct.Count();
  totals.compressed_bytes = distinct.CompressedBytes();
  totals.chunks_written = written.load();
  return totals;
}
