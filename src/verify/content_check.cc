#include "verify/content_check.h"

#include <cryptopp/sha.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

#include "pipeline/parallel.h"
#include "platform/checked_file.h"
#include "platform/system_error.h"
#include "verify/progress.h"

namespace {

using Mapping = ContentManifestPayload_FileMapping;
using Chunk = ContentManifestPayload_FileMapping_ChunkData;

constexpr size_t Sha1Size = CryptoPP::SHA1::DIGESTSIZE;

// Reads go in pieces of this size into each thread's own buffer: a chunk that claims 4 GiB
// costs no more memory than any other.
constexpr uint32_t ReadPiece = uint32_t{1} << 20;

// A task takes chunks until it holds this many bytes or this many pieces of files.
constexpr uint64_t TaskBytes = uint64_t{8} << 20;
constexpr size_t TaskPieces = 64;

// A thread pays for itself from this many bytes to hash on.
constexpr size_t MinBytesPerThread = size_t{16} << 20;

bool ChunkWithinFile(const Chunk& chunk, uint64_t size) {
  return chunk.cb_original() <= size && chunk.offset() <= size - chunk.cb_original();
}

// The open file of a job, shared by the tasks that hold its chunks.
struct FileState {
  const ContentJob* job = nullptr;
  ContentPlan plan = ContentPlan::Nothing;
  std::vector<char> damaged;  // per chunk, in stored order; each written by one task
  bool whole_file_damaged = false;
  std::atomic<int> error{0};  // the system's code of the first failure
  std::atomic<size_t> pieces_left{0};
  std::mutex open_mutex;
  bool open_tried = false;
  std::unique_ptr<CheckedFile> file;

  // The file, opened by the first piece that needs it; null when it does not open.
  const CheckedFile* Open() {
    const std::lock_guard<std::mutex> lock(open_mutex);
    if (!open_tried) {
      open_tried = true;
      file = std::make_unique<CheckedFile>(job->path.c_str());
      if (!file->is_open()) Fail(file->error);
    }
    return file->is_open() ? file.get() : nullptr;
  }

  // A piece of this file is done; the last one closes it.
  void PieceDone() {
    if (pieces_left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const std::lock_guard<std::mutex> lock(open_mutex);
    file.reset();
  }

  void Fail(int code) {
    int none = 0;
    error.compare_exchange_strong(none, code);
  }
};

// Chunks [first, end) of one file, in stored order; a Sequential file is one piece of all.
struct Piece {
  FileState* state;
  int first, end;
};

// Hashes `size` bytes at `offset`; false when the file ends first or a read fails (which
// marks the file).
bool HashRange(FileState& state, const CheckedFile& file, uint64_t offset, uint64_t size, uint8_t* buffer,
               ProgressMeter& progress, std::atomic<uint64_t>& hashed, uint8_t* digest) {
  CryptoPP::SHA1 sha1;
  for (uint64_t done = 0; done < size;) {
    const auto request = static_cast<uint32_t>(std::min<uint64_t>(ReadPiece, size - done));
    const CheckedFile::Outcome read = file.ReadAt(offset + done, buffer, request);
    if (read.error != 0) {
      state.Fail(read.error);
      return false;
    }
    if (read.delivered == 0) return false;
    sha1.Update(buffer, read.delivered);
    done += read.delivered;
    progress.Add(read.delivered);
    hashed.fetch_add(read.delivered, std::memory_order_relaxed);
  }
  sha1.Final(digest);
  return true;
}

bool SameSha1(const uint8_t* digest, const std::string& expected) {
  return std::memcmp(digest, expected.data(), Sha1Size) == 0;
}

void CheckPiece(const Piece& piece, uint8_t* buffer, ProgressMeter& progress, std::atomic<uint64_t>& hashed) {
  FileState& state = *piece.state;
  const Mapping& entry = *state.job->entry;
  const CheckedFile* file = state.error.load() == 0 ? state.Open() : nullptr;
  if (file == nullptr) return;
  uint8_t digest[Sha1Size];
  bool any_damaged = false;
  for (int i = piece.first; i < piece.end; ++i) {
    const Chunk& chunk = entry.chunks(i);
    if (chunk.sha().size() != Sha1Size) continue;  // cannot be checked
    const bool intact = ChunkWithinFile(chunk, entry.size()) &&
                        HashRange(state, *file, chunk.offset(), chunk.cb_original(), buffer, progress, hashed, digest) &&
                        SameSha1(digest, chunk.sha());
    if (state.error.load() != 0) return;
    state.damaged[static_cast<size_t>(i)] = !intact;
    any_damaged |= !intact;
  }
  if (state.plan == ContentPlan::Sequential && !any_damaged && entry.sha_content().size() == Sha1Size) {
    const bool intact = HashRange(state, *file, 0, entry.size(), buffer, progress, hashed, digest) &&
                        SameSha1(digest, entry.sha_content());
    state.whole_file_damaged = !intact;
  }
}

std::optional<EntryProblem> ProblemOf(const FileState& state) {
  EntryProblem problem;
  problem.index = state.job->index;
  if (const int code = state.error.load(); code != 0) {
    problem.kind = ProblemKind::Unreadable;
    problem.error = SystemErrorText(code);
    return problem;
  }
  const Mapping& entry = *state.job->entry;
  for (size_t i = 0; i < state.damaged.size(); ++i) {
    if (!state.damaged[i]) continue;
    const Chunk& chunk = entry.chunks(static_cast<int>(i));
    problem.chunks.push_back({chunk.offset(), chunk.cb_original()});
  }
  problem.whole_file = state.whole_file_damaged;
  if (problem.chunks.empty() && !problem.whole_file) return std::nullopt;
  problem.kind = ProblemKind::Damaged;
  return problem;
}

}  // namespace

ContentPlan PlanContentCheck(const Mapping& entry) {
  const auto& chunks = entry.chunks();
  const bool all_checkable =
      std::all_of(chunks.begin(), chunks.end(), [](const Chunk& chunk) { return chunk.sha().size() == Sha1Size; });
  if (all_checkable && !chunks.empty()) {
    std::vector<std::pair<uint64_t, uint32_t>> spans;
    spans.reserve(static_cast<size_t>(chunks.size()));
    for (const Chunk& chunk : chunks) spans.emplace_back(chunk.offset(), chunk.cb_original());
    std::sort(spans.begin(), spans.end());
    uint64_t end = 0;
    bool tiles = true;
    for (const auto& [offset, size] : spans) {
      if (offset != end || size == 0) {
        tiles = false;
        break;
      }
      end += size;
    }
    if (tiles && end == entry.size()) return ContentPlan::Chunks;
  }
  const bool any_checkable =
      std::any_of(chunks.begin(), chunks.end(), [](const Chunk& chunk) { return chunk.sha().size() == Sha1Size; });
  if (any_checkable || entry.sha_content().size() == Sha1Size) return ContentPlan::Sequential;
  return ContentPlan::Nothing;
}

uint64_t BytesToCheck(const Mapping& entry, ContentPlan plan) {
  if (plan == ContentPlan::Nothing) return 0;
  uint64_t bytes = 0;
  for (const Chunk& chunk : entry.chunks())
    if (chunk.sha().size() == Sha1Size && ChunkWithinFile(chunk, entry.size())) bytes += chunk.cb_original();
  if (plan == ContentPlan::Sequential && entry.sha_content().size() == Sha1Size) bytes += entry.size();
  return bytes;
}

ContentResults CheckContents(const std::vector<ContentJob>& jobs, bool show_progress) {
  std::deque<FileState> states;
  std::vector<Piece> pieces;
  std::vector<size_t> task_ends;  // the end of each task's pieces
  uint64_t total = 0, task_bytes = 0;
  auto end_task = [&] {
    task_ends.push_back(pieces.size());
    task_bytes = 0;
  };
  auto add_piece = [&](FileState& state, int first, int end, uint64_t bytes) {
    pieces.push_back({&state, first, end});
    state.pieces_left.fetch_add(1, std::memory_order_relaxed);
    task_bytes += bytes;
    total += bytes;
    const size_t pieces_in_task = pieces.size() - (task_ends.empty() ? 0 : task_ends.back());
    if (task_bytes >= TaskBytes || pieces_in_task >= TaskPieces) end_task();
  };
  for (const ContentJob& job : jobs) {
    FileState& state = states.emplace_back();
    state.job = &job;
    state.plan = PlanContentCheck(*job.entry);
    state.damaged.assign(static_cast<size_t>(job.entry->chunks_size()), 0);
    if (state.plan == ContentPlan::Nothing) continue;
    if (state.plan == ContentPlan::Sequential) {
      add_piece(state, 0, job.entry->chunks_size(), BytesToCheck(*job.entry, state.plan));
      continue;
    }
    // A file's chunks may go to several tasks, and so to several threads at once.
    int first = 0;
    uint64_t bytes = 0;
    for (int i = 0; i < job.entry->chunks_size(); ++i) {
      bytes += job.entry->chunks(i).cb_original();
      if (task_bytes + bytes >= TaskBytes || i + 1 == job.entry->chunks_size()) {
        add_piece(state, first, i + 1, bytes);
        first = i + 1;
        bytes = 0;
      }
    }
  }
  if (task_ends.empty() || task_ends.back() != pieces.size()) end_task();

  std::atomic<uint64_t> hashed{0};
  ProgressMeter progress(show_progress, total);
  ParallelFor(ThreadsFor(total, MinBytesPerThread, UINT_MAX), task_ends.size(), [&](size_t task) {
    thread_local std::unique_ptr<uint8_t[]> buffer;
    if (!buffer) buffer = std::make_unique<uint8_t[]>(ReadPiece);
    for (size_t i = task == 0 ? 0 : task_ends[task - 1]; i < task_ends[task]; ++i) {
      CheckPiece(pieces[i], buffer.get(), progress, hashed);
      pieces[i].state->PieceDone();
    }
  });

  progress.Finish();

  ContentResults results;
  results.bytes_checked = hashed.load();
  results.problems.reserve(jobs.size());
  for (const FileState& state : states) results.problems.push_back(ProblemOf(state));
  return results;
}
