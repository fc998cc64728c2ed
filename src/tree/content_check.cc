#include "tree/content_check.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

#include "manifest/sha1.h"
#include "pipeline/chunk_tasks.h"
#include "pipeline/parallel.h"
#include "pipeline/tool_shelf.h"
#include "platform/file.h"
#include "platform/native_text.h"
#include "tree/entry_checks.h"
#include "tree/entry_name.h"

namespace {

using Mapping = ContentManifestPayload_FileMapping;
using Chunk = ContentManifestPayload_FileMapping_ChunkData;

// Reads go in pieces of this size into each thread's own buffer: a chunk that claims 4 GiB
// costs no more memory than any other.
constexpr uint32_t ReadPiece = uint32_t{1} << 20;

// A worker's read buffer, left as it is made: every byte is read into before it is used.
struct ReadBuffer {
  std::unique_ptr<uint8_t[]> bytes = std::make_unique_for_overwrite<uint8_t[]>(ReadPiece);
};

// A thread pays for itself from this many bytes to hash on.
constexpr size_t MinBytesPerThread = size_t{16} << 20;

bool ChunkWithinFile(const Chunk& chunk, uint64_t size) {
  return chunk.cb_original() <= size && chunk.offset() <= size - chunk.cb_original();
}

// The open file of a job, shared by the tasks that hold its chunks.
struct FileState {
  size_t index = 0;  // of the mapping
  const Mapping* entry = nullptr;
  ContentPlan plan = ContentPlan::Nothing;
  std::vector<char> damaged;  // per chunk, in stored order; each written by one task
  bool whole_file_damaged = false;
  std::atomic<int> error{0};  // the system's code of the first failed read
  std::atomic<size_t> pieces_left{0};
  std::mutex open_mutex;
  bool open_tried = false;
  std::unique_ptr<File> file;
  // What the open handle showed, when not the regular file of the stored size.
  std::optional<EntryProblem> found;

  // The file, opened by the first piece that needs it; null when it does not open or is not
  // what the path check saw.
  const File* Open(const BeneathRoot& root, LinkRule rule) {
    const std::lock_guard<std::mutex> lock(open_mutex);
    if (!open_tried) {
      open_tried = true;
      const EntryPath name = ParseEntryName(entry->filename(), WindowsFileNames);
      file = std::make_unique<File>(root, NativeRelativePath(name), rule);
      Look(file->status);
    }
    return found ? nullptr : file.get();
  }

  // A piece of this file is done; the last one looks at the file once more, so that a file
  // that grew or shrank while it was read is not called intact, and closes it.
  void PieceDone() {
    if (pieces_left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const std::lock_guard<std::mutex> lock(open_mutex);
    if (file && !found && error.load() == 0) Look(file->Current());
    file.reset();
  }

  void Fail(int code) {
    int none = 0;
    error.compare_exchange_strong(none, code);
  }

 private:
  // REQUIRES: open_mutex held.
  void Look(const PathStatus& status) {
    EntryProblem problem;
    problem.index = index;
    if (status.kind == PathKind::Outside) {
      problem.kind = ProblemKind::Outside;
    } else if (status.error != 0) {
      problem.kind = ProblemKind::Unreadable;
      problem.error_code = status.error;
    } else if (status.kind != PathKind::File) {
      problem.kind = ProblemKind::NotAFile;
    } else if (status.size != entry->size()) {
      problem.kind = ProblemKind::Size;
      problem.expected_size = entry->size();
      problem.found_size = status.size;
    } else {
      return;
    }
    found = std::move(problem);
  }
};

// What CheckPiece needs besides the piece.
struct PieceContext {
  const BeneathRoot& root;
  LinkRule rule;
  ProgressMeter& progress;
  std::atomic<uint64_t>& hashed;
};

// Chunks [first, end) of one file, in stored order; a Sequential file is one piece of all.
using Piece = ChunkTasks<FileState>::Piece;

// True when the `size` bytes at `offset` have the SHA-1 that the manifest field `expected`
// holds; false when they have another, the file ends first or a read fails (which marks the
// file).
bool RangeHas(FileState& state, const File& file, uint64_t offset, uint64_t size, const std::string& expected,
              uint8_t* buffer, ProgressMeter& progress, std::atomic<uint64_t>& hashed) {
  const auto read = [&](uint64_t done, uint8_t* into, uint32_t count) -> uint32_t {
    const File::Outcome outcome = file.TryReadAt(offset + done, into, count);
    if (outcome.error != 0) {
      state.Fail(outcome.error);
      return 0;
    }
    return outcome.delivered;
  };
  const auto count = [&](uint64_t, const uint8_t*, uint32_t delivered) {
    progress.Add(delivered);
    hashed.fetch_add(delivered, std::memory_order_relaxed);
  };
  const std::optional<Sha1> sha = HashInPieces(size, buffer, ReadPiece, read, count);
  return sha && SameSha1(*sha, expected);
}

void CheckPiece(const Piece& piece, uint8_t* buffer, const PieceContext& context) {
  FileState& state = *piece.file;
  const Mapping& entry = *state.entry;
  const File* file = state.error.load() == 0 ? state.Open(context.root, context.rule) : nullptr;
  if (file == nullptr) return;
  ProgressMeter& progress = context.progress;
  std::atomic<uint64_t>& hashed = context.hashed;
  bool any_damaged = false;
  for (int i = piece.first; i < piece.end; ++i) {
    const Chunk& chunk = entry.chunks(i);
    if (chunk.sha().size() != Sha1::Size) continue;  // cannot be checked
    const bool intact =
        ChunkWithinFile(chunk, entry.size()) &&
        RangeHas(state, *file, chunk.offset(), chunk.cb_original(), chunk.sha(), buffer, progress, hashed);
    if (state.error.load() != 0) return;
    state.damaged[static_cast<size_t>(i)] = !intact;
    any_damaged |= !intact;
  }
  if ((state.plan == ContentPlan::Sequential || state.plan == ContentPlan::WholeFile) && !any_damaged &&
      entry.sha_content().size() == Sha1::Size) {
    const bool intact = RangeHas(state, *file, 0, entry.size(), entry.sha_content(), buffer, progress, hashed);
    state.whole_file_damaged = !intact;
  }
}

// Adds the problem of the file, if it has one, to `problems`.
void AddProblemOf(const FileState& state, std::vector<EntryProblem>& problems) {
  if (state.found) {
    problems.push_back(*state.found);
    return;
  }
  EntryProblem& problem = problems.emplace_back();
  problem.index = state.index;
  if (const int code = state.error.load(); code != 0) {
    problem.kind = ProblemKind::Unreadable;
    problem.error_code = code;
    return;
  }
  const Mapping& entry = *state.entry;
  for (size_t i = 0; i < state.damaged.size(); ++i) {
    if (!state.damaged[i]) continue;
    const Chunk& chunk = entry.chunks(static_cast<int>(i));
    problem.chunks.push_back({chunk.offset(), chunk.cb_original()});
  }
  problem.whole_file = state.whole_file_damaged;
  problem.kind = ProblemKind::Damaged;
  if (problem.chunks.empty() && !problem.whole_file) problems.pop_back();
}

bool Checkable(const Chunk& chunk) { return chunk.sha().size() == Sha1::Size; }

// Whether some chunk of `entry` with a 20-byte SHA-1 lies outside the file.
bool AnyCheckableOutside(const Mapping& entry) {
  return std::any_of(entry.chunks().begin(), entry.chunks().end(),
                     [&](const Chunk& chunk) { return Checkable(chunk) && !ChunkWithinFile(chunk, entry.size()); });
}

}  // namespace

ContentPlan PlanContentCheck(const Mapping& entry) {
  const auto& chunks = entry.chunks();
  if (entry.size() == 0 && chunks.empty()) return ContentPlan::Nothing;
  // The chunks that would be read, sorted by offset.
  std::vector<std::pair<uint64_t, uint32_t>> spans;
  spans.reserve(static_cast<size_t>(chunks.size()));
  for (const Chunk& chunk : chunks)
    if (Checkable(chunk) && ChunkWithinFile(chunk, entry.size())) spans.emplace_back(chunk.offset(), chunk.cb_original());
  std::sort(spans.begin(), spans.end());
  uint64_t end = 0;
  bool tiles = spans.size() == static_cast<size_t>(chunks.size()) && !spans.empty();
  for (size_t i = 0; i < spans.size(); ++i) {
    const auto [offset, size] = spans[i];
    if (i > 0 && offset < end) return ContentPlan::WholeFile;
    if (offset != end || size == 0) tiles = false;
    end = offset + size;
  }
  if (tiles && end == entry.size()) return ContentPlan::Chunks;
  const bool any_checkable = std::any_of(chunks.begin(), chunks.end(), Checkable);
  if (any_checkable || entry.sha_content().size() == Sha1::Size) return ContentPlan::Sequential;
  return ContentPlan::Nothing;
}

uint64_t BytesToCheck(const Mapping& entry, ContentPlan plan) {
  const bool whole_file = entry.sha_content().size() == Sha1::Size;
  switch (plan) {
    case ContentPlan::Nothing: return 0;
    case ContentPlan::WholeFile: return whole_file && !AnyCheckableOutside(entry) ? entry.size() : 0;
    case ContentPlan::Chunks:
    case ContentPlan::Sequential: break;
  }
  uint64_t bytes = 0;
  for (const Chunk& chunk : entry.chunks())
    if (Checkable(chunk) && ChunkWithinFile(chunk, entry.size())) bytes += chunk.cb_original();
  if (plan == ContentPlan::Sequential && whole_file) bytes += entry.size();
  return bytes;
}

ContentResults CheckContents(const ContentManifestPayload& payload, const std::vector<uint32_t>& jobs,
                             const BeneathRoot& root, LinkRule rule, ProgressMeter& progress) {
  std::deque<FileState> states;
  ChunkTasks<FileState> tasks;
  for (const uint32_t index : jobs) {
    const Mapping& entry = payload.mappings(static_cast<int>(index));
    FileState& state = states.emplace_back();
    state.index = index;
    state.entry = &entry;
    state.plan = PlanContentCheck(entry);
    state.damaged.assign(static_cast<size_t>(entry.chunks_size()), 0);
    switch (state.plan) {
      case ContentPlan::Nothing: continue;
      case ContentPlan::WholeFile:
        // Chunks outside the file are damaged without a byte read; else the whole file, if
        // it has a SHA-1.
        for (int i = 0; i < entry.chunks_size(); ++i)
          state.damaged[static_cast<size_t>(i)] = Checkable(entry.chunks(i)) && !ChunkWithinFile(entry.chunks(i), entry.size());
        if (BytesToCheck(entry, state.plan) > 0) tasks.Add(state, 0, 0, entry.size());
        continue;
      case ContentPlan::Sequential:
        tasks.Add(state, 0, entry.chunks_size(), BytesToCheck(entry, state.plan));
        continue;
      case ContentPlan::Chunks: break;
    }
    tasks.AddChunks(state, entry.chunks_size(), [&](int i) { return entry.chunks(i).cb_original(); });
  }
  tasks.Finish();

  std::atomic<uint64_t> hashed{0};
  const PieceContext context{root, rule, progress, hashed};
  ToolShelf<ReadBuffer> buffers([] { return std::make_unique<ReadBuffer>(); });
  ParallelFor(ThreadsFor(tasks.total, MinBytesPerThread, UINT_MAX), tasks.Tasks(), [&](size_t task) {
    const ToolShelf<ReadBuffer>::Lease buffer(buffers);
    for (size_t i = tasks.Begin(task); i < tasks.ends[task]; ++i) {
      CheckPiece(tasks.pieces[i], buffer->bytes.get(), context);
      tasks.pieces[i].file->PieceDone();
    }
  });

  ContentResults results;
  results.bytes_checked = hashed.load();
  for (const FileState& state : states) AddProblemOf(state, results.problems);
  return results;
}
