#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "content_manifest.pb.h"
#include "platform/beneath.h"
#include "cli/progress.h"
#include "tree/tree_result.h"

// How the contents of a file of the mapping's size are decided:
//   Chunks     the chunks, sorted by offset, tile [0, size) with no gap or overlap and each
//              has a 20-byte SHA-1: the file is intact when every chunk is. Chunks of one
//              file are checked on many threads at once.
//   Sequential otherwise, when the chunks with a 20-byte SHA-1 that lie within the file do
//              not overlap: each chunk with a 20-byte SHA-1 is checked (it is damaged when
//              it does not lie within the file or its bytes have another SHA-1); when none
//              is damaged and sha_content has 20 bytes, the SHA-1 of the whole file decides.
//   WholeFile  those chunks overlap one another (sorted by offset, one starts before the one
//              before it ends): no chunk is read, so that the bytes read stay within the
//              file's size. A chunk with a 20-byte SHA-1 that does not lie within the file is
//              damaged; when none is, a sha_content of 20 bytes decides, else the size.
//   Nothing    there is nothing to read: no chunk and no sha_content of 20 bytes, or an empty
//              file with no chunks (whatever its sha_content holds), so the size decides.
enum class ContentPlan { Chunks, Sequential, WholeFile, Nothing };
ContentPlan PlanContentCheck(const ContentManifestPayload_FileMapping& entry);

// The bytes that checking `entry` by its plan reads at most.
uint64_t BytesToCheck(const ContentManifestPayload_FileMapping& entry, ContentPlan plan);

struct ContentResults {
  std::vector<EntryProblem> problems;  // in the order of the jobs; none for an intact file
  uint64_t bytes_checked = 0;          // bytes hashed
};

// Checks the contents of the files of the mappings `jobs` (indexes into `payload`, each a
// file whose size matched when its path was looked at), found beneath `root` by `rule`,
// chunk by chunk on every CPU of the process: chunks are the units of work, so that one
// large file spreads over all threads, and small files go in batches. Each file is opened
// once, without waiting, read in pieces of bounded size through positioned reads, and closed
// as soon as its last chunk is done, so that few are open at any time. What was opened is
// looked at through the open handle, when opened and when closed: not a regular file is
// NotAFile, a size other than the stored one is Size, and a file that cannot be opened or
// read is Unreadable (Outside when a link now leads out); the others go on. The bytes hashed
// are added to `progress`.
ContentResults CheckContents(const ContentManifestPayload& payload, const std::vector<uint32_t>& jobs,
                             const BeneathRoot& root, LinkRule rule, ProgressMeter& progress);
