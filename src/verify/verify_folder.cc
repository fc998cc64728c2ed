#include "verify/verify_folder.h"

#include <climits>
#include <stdexcept>

#include "messages/messages.h"
#include "pipeline/parallel.h"
#include "platform/native_text.h"
#include "platform/path_status.h"
#include "verify/content_check.h"
#include "verify/entry_checks.h"
#include "verify/extra_items.h"

namespace {

// The paths of this many mappings are looked at by one task.
constexpr size_t EntriesPerTask = 256;

}  // namespace

VerifyResult VerifyFolder(const DepotManifest& manifest, const NativePath& folder, const VerifyOptions& options) {
  if (manifest.metadata.filenames_encrypted()) throw std::runtime_error(EncryptedNamesMessage);
  RequireFolder(folder.c_str(), BytesFromNative(folder));
  const auto& mappings = manifest.payload.mappings();
  const auto entries = static_cast<size_t>(mappings.size());

  // The paths, a block of mappings per task: each looks at what stands there.
  std::vector<EntryCheck> checks(entries);
  const size_t tasks = (entries + EntriesPerTask - 1) / EntriesPerTask;
  ParallelFor(ThreadsFor(entries, EntriesPerTask, UINT_MAX), tasks, [&](size_t task) {
    const size_t end = std::min(entries, (task + 1) * EntriesPerTask);
    for (size_t i = task * EntriesPerTask; i < end; ++i)
      checks[i] = CheckEntryPath(mappings[static_cast<int>(i)], i, folder);
  });

  // The contents of the files whose size matched.
  std::vector<ContentJob> jobs;
  for (size_t i = 0; i < entries; ++i)
    if (checks[i].check_contents) jobs.push_back({i, &mappings[static_cast<int>(i)], std::move(checks[i].path)});
  ContentResults contents = CheckContents(jobs, options.progress);
  for (size_t job = 0; job < jobs.size(); ++job)
    checks[jobs[job].index].problem = std::move(contents.problems[job]);

  VerifyResult result;
  result.entries = entries;
  result.bytes_checked = contents.bytes_checked;
  for (EntryCheck& check : checks)
    if (check.problem) result.problems.push_back(std::move(*check.problem));
  result.intact = entries - result.problems.size();
  if (options.extra) result.extra = FindExtraItems(manifest.payload, folder);
  return result;
}
