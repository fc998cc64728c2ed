#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "content_manifest.pb.h"
#include "platform/native_path.h"
#include "verify/verify_result.h"

// One file whose size matched, to have its contents checked.
struct ContentJob {
  size_t index = 0;  // of the mapping
  const ContentManifestPayload_FileMapping* entry = nullptr;
  NativePath path;
};

struct ContentResults {
  std::vector<std::optional<EntryProblem>> problems;  // one per job: Damaged, Unreadable or none
  uint64_t bytes_checked = 0;                         // bytes hashed
};

// How the contents of a file of the mapping's size are decided:
//   Chunks     the chunks, sorted by offset, tile [0, size) with no gap or overlap and each
//              has a 20-byte SHA-1: the file is intact when every chunk is. Chunks of one
//              file are checked on many threads at once.
//   Sequential otherwise: each chunk with a 20-byte SHA-1 is checked (it is damaged when
//              it does not lie within the file or its bytes have another SHA-1); when none
//              is damaged and sha_content has 20 bytes, the SHA-1 of the whole file decides.
//   Nothing    there is nothing to read: no chunk and no sha_content of 20 bytes, so the
//              size decides (an empty file with no chunks among them).
enum class ContentPlan { Chunks, Sequential, Nothing };
ContentPlan PlanContentCheck(const ContentManifestPayload_FileMapping& entry);

// The bytes that checking `entry` by its plan reads at most.
uint64_t BytesToCheck(const ContentManifestPayload_FileMapping& entry, ContentPlan plan);

// Checks the contents of every job's file, chunk by chunk, on every CPU of the process:
// chunks are the units of work, so that one large file spreads over all threads, and small
// files go in batches. Each file is opened once, read in pieces of bounded size through
// positioned reads, and closed as soon as its last chunk is done, so that few are open at
// any time. A file that cannot be opened or read is Unreadable; the others go on. With
// `show_progress`, the progress line of the bytes to hash is drawn meanwhile, and cleared.
ContentResults CheckContents(const std::vector<ContentJob>& jobs, bool show_progress);
