#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

// Every thread of the tool starts here. A stage splits its work into tasks numbered from 0,
// each writing only to an output of its own, hands them to ParallelFor, and reads the
// outputs in task order once it returns. Besides them the tasks share only the decode arena,
// manifest-diff's key tables and manifest-build's table of distinct chunks, all thread-safe.
// The stages that do so:
//
//   ReadWholeFile           slices of the file, each read into its place in the buffer
//   DepotManifest::Parse    the SHA-1 of the signed bytes, and the payload body in ranges,
//                           each range's CRC-32 taken just before the range is decoded
//   WriteReport             blocks of file-table rows, each formatted into a buffer
//   VerifyFolder            blocks of entries, each looking at what stands at its paths
//   CheckContents           tasks of chunks and small files, each hashing into flags of
//                           its own; the open file that tasks share is guarded
//   LoadManifestPair        two manifest files read, each by a task (ParallelForEach); the
//                           payloads' records, and their chunks, hashed and matched in
//                           blocks; each file's SHA-1 a task, beside one queue of both
//                           decodes' tasks: the first payload's ranges (PayloadRangesDecode)
//                           and the second's groups of records, each group's CRC-32 and its
//                           records' decodes (RecordsDecode); the chunks handed over in blocks
//   CompareManifests        blocks of entries of both manifests, in three passes
//   WalkFolder              the folders of one level of the tree, each listed by a task
//   ChunkFiles              pieces of files, each task finding their content-defined cut
//                           candidates; then the whole-file SHA-1 of each large file, and
//                           batches of chunks, each task hashing and compressing its own and
//                           claiming the distinct ones in the shared table; the open file
//                           that tasks share is guarded
//   CheckEntryNames         blocks of names, each parsed and its key claimed in one table
//                           of atomic slots that all fill; blocks of names, each checked
//                           against the table once it is whole
//   UpdateFolder            blocks of entries, each looking at what stands at its paths
//                           (then CheckContents); blocks of files and links, each renamed
//                           into place, each task noting its own outcomes
//   BuildFiles              a batch of files at a time: blocks of files, each given its path
//                           and staged name; tasks of chunks of the files, each writing its
//                           chunks' ranges of a staged file and totals of its own; the staged
//                           file that tasks share is created and finished under its guard
//   FetchChunks             the requests to web servers on one thread (RunBeside), the
//                           bodies received handed through a guarded queue to helpers that
//                           check them and write each into its chunk's range of a staged
//                           file, their results handed back the same way
//
// All else runs on the calling thread.

// Beyond this many threads a run stops getting faster: the SHA-1 of the signed bytes, one
// serial chain, is then all that is left of the critical path, and each thread more only
// adds a heap and arena blocks of its own to the peak memory.
constexpr unsigned MaxThreads = 12;

// The threads worth starting for `work` units when a thread pays for itself only from
// `min_per_thread` units on: 1 for less than twice that, and never more than `most` or
// the CPUs that the process may run on. Work that scales with every CPU, such as hashing a
// folder's files, asks for UINT_MAX.
unsigned ThreadsFor(size_t work, size_t min_per_thread, unsigned most = MaxThreads);

// Runs task(0) to task(count - 1), each once, on up to `threads` threads, the calling one
// among them. Threads take the tasks in index order as they become free, so the first tasks
// start first. Returns once every task that started has finished. When tasks raise, no task
// above a failed one starts any more, and the error of the lowest-numbered failed task is
// raised again here: every task before it has run, as on one thread. When the system refuses
// a thread, the tasks run on those there are.
void ParallelFor(unsigned threads, size_t count, const std::function<void(size_t)>& task);

// ParallelFor for tasks that are independent of each other's failures: every task runs, and
// the error of each task that raised is returned in its place (null for those that did not),
// so that the caller can report all of them, in task order. A task may run stages of its
// own: they split their work as they would alone (ThreadsFor counts every CPU), but while the
// task runs, each ParallelFor on its thread starts no more threads than its share of the
// CPUs (those the process may run on, over the tasks that run at once), so that the tasks'
// stages do not crowd each other's serial chains off the CPUs.
// With `share_cpus` false, the tasks' stages take the threads they ask for, as they would
// alone: for tasks that ask for shares of their own, which together fit the CPUs.
std::vector<std::exception_ptr> ParallelForEach(unsigned threads, size_t count,
                                                const std::function<void(size_t)>& task,
                                                bool share_cpus = true);
