#include "update/build_files.h"

#include <cryptopp/sha.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "pipeline/chunk_tasks.h"
#include "pipeline/parallel.h"
#include "update/chunk_store.h"
#include "update/entry_modes.h"
#include "verify/progress.h"

namespace {

using Mapping = ContentManifestPayload_FileMapping;
using Chunk = ContentManifestPayload_FileMapping_ChunkData;

constexpr size_t Sha1Size = CryptoPP::SHA1::DIGESTSIZE;

// A thread pays for itself from this many bytes to make on.
constexpr size_t MinBytesPerThread = size_t{16} << 20;

// One file being made, shared by the tasks that hold its chunks.
struct FileWork {
  const FileToMake* file = nullptr;
  std::vector<char> found;  // per chunk, in stored order; each written by one task
  std::atomic<size_t> pieces_left{0};
  std::mutex open_mutex;
  bool open_tried = false;
  std::unique_ptr<TreeFile> out;  // the staged part while it is written; null in a dry run
  bool part_made = false;         // the staged part exists
  bool complete = false;          // every chunk found, the part synced and closed

  // The staged part, created by the first piece that needs it.
  const TreeFile* Out(const FolderTree* tree, bool dry_run) {
    if (tree == nullptr || dry_run) return nullptr;
    const std::lock_guard<std::mutex> lock(open_mutex);
    if (!open_tried) {
      open_tried = true;
      // A part left by a run that was stopped holds nothing that counts.
      tree->RemoveAll(file->staged_part);
      out = std::make_unique<TreeFile>(tree->Create(file->staged_part));
      part_made = true;
      out->SetSize(file->entry->size());
    }
    return out.get();
  }
};

// What one task found, added up after all tasks are done.
struct TaskTotals {
  uint64_t written = 0, from_folder = 0, from_store = 0;
  std::vector<std::string> bad_store_files;
};

bool SameSha1(const uint8_t* digest, const std::string& expected) {
  return std::memcmp(digest, expected.data(), Sha1Size) == 0;
}

// The SHA-1 of `size` bytes at `offset` of `file`; false when the file ends first.
bool HashRange(const TreeFile& file, uint64_t offset, uint64_t size, uint8_t* buffer, uint8_t* digest) {
  CryptoPP::SHA1 sha1;
  for (uint64_t done = 0; done < size;) {
    const auto request = static_cast<uint32_t>(std::min<uint64_t>(ChunkPiece, size - done));
    const uint32_t delivered = file.ReadAt(offset + done, buffer, request);
    if (delivered == 0) return false;
    sha1.Update(buffer, delivered);
    done += delivered;
  }
  sha1.Final(digest);
  return true;
}

// Takes `chunk` from `source` at `from` into `out` (none in a dry run): true when the bytes
// have the chunk's SHA-1. Where the system copies between the files itself, the bytes that
// landed in `out` are the ones checked. A source that fails to read is passed over; a
// failed write raises.
bool TakeFromFile(const TreeFile& source, uint64_t from, const Chunk& chunk, const TreeFile* out, uint8_t* buffer) {
  const uint64_t size = chunk.cb_original();
  uint8_t digest[Sha1Size];
  try {
    if (source.Size() < size || source.Size() - size < from) return false;
    if (out != nullptr && out->CopyRangeFrom(source, from, chunk.offset(), size))
      return HashRange(*out, chunk.offset(), size, buffer, digest) && SameSha1(digest, chunk.sha());
  } catch (const std::system_error&) {
    return false;
  }
  CryptoPP::SHA1 sha1;
  for (uint64_t done = 0; done < size;) {
    const auto request = static_cast<uint32_t>(std::min<uint64_t>(ChunkPiece, size - done));
    uint32_t delivered = 0;
    try {
      delivered = source.ReadAt(from + done, buffer, request);
    } catch (const std::system_error&) {
      return false;
    }
    if (delivered == 0) return false;
    sha1.Update(buffer, delivered);
    if (out != nullptr) out->WriteAt(chunk.offset() + done, buffer, delivered);
    done += delivered;
  }
  sha1.Final(digest);
  return SameSha1(digest, chunk.sha());
}

// The files of FOLDER that one task reads, each opened once; null for one that does not open.
class SourceFiles {
 public:
  explicit SourceFiles(const FolderTree* tree) : tree_(tree) {}
  const TreeFile* Get(const TreePath& path) {
    auto [item, added] = files_.try_emplace(&path);
    if (added && tree_ != nullptr) {
      try {
        item->second = std::make_unique<TreeFile>(tree_->OpenRead(path));
      } catch (const std::system_error&) {
      }
    }
    return item->second.get();
  }

 private:
  const FolderTree* tree_;
  std::map<const TreePath*, std::unique_ptr<TreeFile>> files_;
};

// Finds `chunk` of `work`'s file in the order of the sources and puts it into the staged part.
bool MakeChunk(FileWork& work, const Chunk& chunk, const TreeFile* out, const ChunkPlaces& places,
               const std::vector<NativePath>& stores, SourceFiles& sources, uint8_t* buffer, TaskTotals& totals) {
  const FileToMake& file = *work.file;
  if (file.own_bytes) {
    const TreeFile* own = sources.Get(*file.path);
    if (own != nullptr && TakeFromFile(*own, chunk.offset(), chunk, out, buffer)) {
      totals.from_folder += chunk.cb_original();
      return true;
    }
  }
  if (const auto found = places.by_sha.find(chunk.sha()); found != places.by_sha.end()) {
    for (const ChunkPlace& place : found->second) {
      const TreePath& path = places.files[place.file];
      if (file.own_bytes && place.offset == chunk.offset() && path == *file.path) continue;  // tried first
      const TreeFile* source = sources.Get(path);
      if (source != nullptr && TakeFromFile(*source, place.offset, chunk, out, buffer)) {
        totals.from_folder += chunk.cb_original();
        return true;
      }
    }
  }
  const ChunkSink sink = [&](uint64_t offset, const uint8_t* data, size_t size) {
    if (out != nullptr) out->WriteAt(chunk.offset() + offset, data, static_cast<uint32_t>(size));
  };
  if (ReadFromStores(stores, chunk, sink, totals.bad_store_files)) {
    totals.from_store += chunk.cb_original();
    return true;
  }
  return false;
}

// The last piece of a file is done: it is synced when complete, else removed. The complete
// part gets its staged name only when every task is done: the staged name may be a copy
// that an earlier run left, which other tasks may still be reading (Windows cannot replace
// a file that is open).
void FinishFile(FileWork& work, const FolderTree* tree) {
  if (!work.out) return;
  work.complete = std::all_of(work.found.begin(), work.found.end(), [](char found) { return found != 0; });
  if (work.complete) {
    work.out->SetMode(ModeOf(*work.file->entry));
    work.out->Sync();
    work.out->Close();
  } else {
    work.out->Close();
    tree->Remove(work.file->staged_part);
    work.part_made = false;
  }
  work.out.reset();
}

}  // namespace

BuildOutcome BuildFiles(const FolderTree* tree, const std::vector<FileToMake>& files, const ChunkPlaces& places,
                        const std::vector<NativePath>& stores, bool dry_run, bool show_progress) {
  std::deque<FileWork> works;
  ChunkTasks<FileWork> tasks;
  for (const FileToMake& file : files) {
    FileWork& work = works.emplace_back();
    work.file = &file;
    const int chunks = file.entry->chunks_size();
    work.found.assign(static_cast<size_t>(chunks), 0);
    if (chunks == 0) {
      tasks.Add(work, 0, 0, 0);
      continue;
    }
    tasks.AddChunks(work, chunks, [&](int i) { return file.entry->chunks(i).cb_original(); });
  }
  tasks.Finish();

  std::vector<TaskTotals> totals(tasks.Tasks());
  ProgressMeter progress(show_progress, tasks.total);
  try {
    ParallelFor(ThreadsFor(tasks.total, MinBytesPerThread, UINT_MAX), tasks.Tasks(), [&](size_t task) {
      thread_local std::unique_ptr<uint8_t[]> buffer;
      if (!buffer) buffer = std::make_unique<uint8_t[]>(ChunkPiece);
      SourceFiles sources(tree);
      for (size_t i = tasks.Begin(task); i < tasks.ends[task]; ++i) {
        FileWork& work = *tasks.pieces[i].file;
        const TreeFile* out = work.Out(tree, dry_run);
        for (int c = tasks.pieces[i].first; c < tasks.pieces[i].end; ++c) {
          const Chunk& chunk = work.file->entry->chunks(c);
          const bool found = MakeChunk(work, chunk, out, places, stores, sources, buffer.get(), totals[task]);
          work.found[static_cast<size_t>(c)] = found;
          if (found && out != nullptr) totals[task].written += chunk.cb_original();
          progress.Add(chunk.cb_original());
        }
        if (work.pieces_left.fetch_sub(1, std::memory_order_acq_rel) == 1) FinishFile(work, tree);
      }
    });
    for (FileWork& work : works) {
      if (!work.complete) continue;
      tree->Rename(work.file->staged_part, work.file->staged);
      work.part_made = false;
    }
  } catch (...) {
    progress.Finish();
    // What was being written holds nothing that counts: remove it, and end the run.
    for (FileWork& work : works) {
      work.out.reset();
      if (!work.part_made) continue;
      try {
        tree->Remove(work.file->staged_part);
      } catch (const std::system_error&) {
      }
    }
    throw;
  }
  progress.Finish();

  BuildOutcome outcome;
  for (TaskTotals& task : totals) {
    outcome.bytes_written += task.written;
    outcome.bytes_from_folder += task.from_folder;
    outcome.bytes_from_store += task.from_store;
    for (std::string& bad : task.bad_store_files) outcome.bad_store_files.push_back(std::move(bad));
  }
  outcome.missing.resize(files.size());
  for (size_t f = 0; f < files.size(); ++f) {
    const FileWork& work = works[f];
    for (size_t c = 0; c < work.found.size(); ++c) {
      if (work.found[c]) continue;
      const Chunk& chunk = work.file->entry->chunks(static_cast<int>(c));
      outcome.missing[f].push_back({chunk.sha(), chunk.offset(), chunk.cb_original(), chunk.cb_compressed()});
    }
  }
  return outcome;
}
