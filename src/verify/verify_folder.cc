#include "verify/verify_folder.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <stdexcept>

#include "messages/messages.h"
#include "pipeline/parallel.h"
#include "platform/beneath.h"
#include "platform/native_text.h"
#include "tree/content_check.h"
#include "tree/entry_checks.h"
#include "tree/extra_items.h"
#include "cli/progress.h"

namespace {

// The paths of this many mappings are looked at by one task.
constexpr size_t EntriesPerTask = 256;

// The contents of this many files are checked at once: the state of the files being checked
// stays bounded however many the manifest holds.
constexpr size_t FilesPerBatch = 16384;

// What the look at one task's paths found, in stored order.
struct PathFindings {
  ProblemList problems;
  std::vector<uint32_t> contents;  // the mappings whose contents are to be checked
  std::vector<std::pair<uint32_t, uint32_t>> modes;  // of those, the ones whose mode disagrees, with it
};

}  // namespace

VerifyResult VerifyFolder(const DepotManifest& manifest, const NativePath& folder, const VerifyOptions& options) {
  if (manifest.metadata.filenames_encrypted()) throw std::runtime_error(EncryptedNamesMessage);
  const BeneathRoot root(folder.c_str(), BytesFromNative(folder));
  const LinkRule rule = options.follow_links ? LinkRule::Anywhere : LinkRule::Inside;
  const auto& payload = manifest.payload;
  const auto& mappings = payload.mappings();
  const auto entries = static_cast<size_t>(mappings.size());

  // The paths, a block of mappings per task: each looks at what stands there.
  const size_t tasks = (entries + EntriesPerTask - 1) / EntriesPerTask;
  std::vector<PathFindings> found(tasks, PathFindings{ProblemList(&payload), {}, {}});
  ParallelFor(ThreadsFor(entries, EntriesPerTask, UINT_MAX), tasks, [&](size_t task) {
    const size_t end = std::min(entries, (task + 1) * EntriesPerTask);
    BeneathLookup lookup(root, rule);
    for (size_t i = task * EntriesPerTask; i < end; ++i) {
      const EntryCheck check = CheckEntryPath(mappings[static_cast<int>(i)], i, lookup);
      if (check.problem) found[task].problems.Add(*check.problem);
      if (!check.check_contents) continue;
      found[task].contents.push_back(static_cast<uint32_t>(i));
      if (options.modes && !ModeDisagreement(mappings[static_cast<int>(i)], check.status.mode_bits).empty())
        found[task].modes.emplace_back(static_cast<uint32_t>(i), check.status.mode_bits);
    }
  });

  // The contents of the files whose size matched, a batch at a time.
  std::vector<uint32_t> jobs;
  std::vector<std::pair<uint32_t, uint32_t>> modes;
  for (PathFindings& findings : found) {
    jobs.insert(jobs.end(), findings.contents.begin(), findings.contents.end());
    std::vector<uint32_t>().swap(findings.contents);
    modes.insert(modes.end(), findings.modes.begin(), findings.modes.end());
  }
  uint64_t total = 0;
  for (const uint32_t index : jobs) {
    const auto& entry = mappings[static_cast<int>(index)];
    total += BytesToCheck(entry, PlanContentCheck(entry));
  }
  VerifyResult result{entries, 0, 0, ProblemList(&payload), std::nullopt};
  ProblemList content_problems(&payload);
  {
    ProgressMeter progress(options.progress, total);
    std::vector<uint32_t> batch;
    for (size_t first = 0; first < jobs.size(); first += FilesPerBatch) {
      batch.assign(jobs.begin() + static_cast<std::ptrdiff_t>(first),
                   jobs.begin() + static_cast<std::ptrdiff_t>(std::min(jobs.size(), first + FilesPerBatch)));
      const ContentResults contents = CheckContents(payload, batch, root, rule, progress);
      result.bytes_checked += contents.bytes_checked;
      // A file whose contents are damaged has that problem; one whose bytes are intact, a
      // mode that disagrees. Both lists are in stored order.
      auto mode = std::lower_bound(modes.begin(), modes.end(), std::make_pair(batch.front(), uint32_t{0}));
      const auto add_modes_before = [&](size_t index) {
        for (; mode != modes.end() && mode->first < index; ++mode) {
          EntryProblem problem;
          problem.index = mode->first;
          problem.kind = ProblemKind::Mode;
          problem.found_mode = mode->second;
          content_problems.Add(problem);
        }
      };
      for (const EntryProblem& problem : contents.problems) {
        add_modes_before(problem.index);
        if (mode != modes.end() && mode->first == problem.index) ++mode;
        content_problems.Add(problem);
      }
      add_modes_before(size_t{batch.back()} + 1);
    }
    progress.Finish();
  }

  // Both lists are in stored order: merged, each task's part freed once taken.
  auto content = content_problems.begin();
  for (PathFindings& findings : found) {
    for (const EntryProblem& problem : findings.problems) {
      for (; content != content_problems.end() && (*content).index < problem.index; ++content)
        result.problems.Add(*content);
      result.problems.Add(problem);
    }
    findings.problems = ProblemList(&payload);
  }
  for (; content != content_problems.end(); ++content) result.problems.Add(*content);
  result.intact = entries - result.problems.size();
  if (options.extra) result.extra = FindExtraItems(payload, root);
  return result;
}
