#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// Work on the chunks of many files, grouped into tasks for ParallelFor: a piece is the
// chunks [first, end) of one file, and a task takes pieces until they hold about TaskBytes
// bytes or TaskPieces pieces, so that the chunks of one large file spread over many threads
// and small files go in batches. `File` counts its pieces in a std::atomic<size_t>
// pieces_left, one up for each piece added, so that the task that does its last piece
// knows it.
template <typename File>
struct ChunkTasks {
  static constexpr uint64_t TaskBytes = uint64_t{8} << 20;
  static constexpr size_t TaskPieces = 64;

  struct Piece {
    File* file;
    int first, end;
  };

  std::vector<Piece> pieces;
  std::vector<size_t> ends;  // the end of each task's pieces, once Finish has run
  uint64_t total = 0;        // the bytes of every piece

  // One piece of `bytes` bytes.
  void Add(File& file, int first, int end, uint64_t bytes) {
    pieces.push_back({&file, first, end});
    file.pieces_left.fetch_add(1, std::memory_order_relaxed);
    task_bytes_ += bytes;
    total += bytes;
    const size_t pieces_in_task = pieces.size() - (ends.empty() ? 0 : ends.back());
    if (task_bytes_ >= TaskBytes || pieces_in_task >= TaskPieces) EndTask();
  }

  // The `count` chunks of `file`, `size_of(i)` bytes each, in pieces cut where a task fills:
  // a file's chunks may go to several tasks, and so to several threads at once.
  template <typename SizeOf>
  void AddChunks(File& file, int count, const SizeOf& size_of) {
    int first = 0;
    uint64_t bytes = 0;
    for (int i = 0; i < count; ++i) {
      bytes += size_of(i);
      if (task_bytes_ + bytes >= TaskBytes || i + 1 == count) {
        Add(file, first, i + 1, bytes);
        first = i + 1;
        bytes = 0;
      }
    }
  }

  // Ends the last task, after the last piece.
  void Finish() {
    if (ends.empty() || ends.back() != pieces.size()) EndTask();
  }

  size_t Tasks() const { return ends.size(); }
  size_t Begin(size_t task) const { return task == 0 ? 0 : ends[task - 1]; }

 private:
  void EndTask() {
    ends.push_back(pieces.size());
    task_bytes_ = 0;
  }

  uint64_t task_bytes_ = 0;
};
