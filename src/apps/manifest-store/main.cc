#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/deliver_output.h"
#include "cli/exit_status.h"
#include "cli/report_error.h"
#include "platform/native_text.h"
#include "platform/process.h"
#include "store_options.h"
#include "storekeep/check_store.h"
#include "storekeep/listed_chunks.h"
#include "storekeep/prune_store.h"
#include "storekeep/store_output.h"
#include "storekeep/store_stats.h"

namespace {

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// A manifest refused: its path as given, then its error line, on standard error.
int Refused(const std::string& path, const std::exception& error) {
  std::fputs((path + ": " + ErrorLine(error)).c_str(), stderr);
  return ExitError;
}

int RunCheck(const std::vector<std::string>& manifests, const std::string& store, bool json, bool progress) {
  std::vector<CheckManifest> loaded;
  for (const std::string& path : manifests) {
    try {
      loaded.push_back({path, LoadManifest(NativeFromBytes(path).c_str())});
    } catch (const std::exception& error) {
      return Refused(path, error);
    }
  }
  const CheckResult result = CheckStore(NativeFromBytes(store), loaded, progress);
  Print(json ? CheckJson(result) : CheckText(result));
  return DeliverOutput(result.totals.problems == 0 ? ExitSuccess : ExitFound);
}

int RunStats(const std::vector<std::string>& manifests, const std::string& store, bool json) {
  size_t loading = manifests.size();
  StoreStats stats;
  try {
    stats = StatsOfStore(NativeFromBytes(store), manifests, loading);
  } catch (const std::exception& error) {
    if (loading < manifests.size()) return Refused(manifests[loading], error);
    throw;
  }
  Print(json ? StatsJson(stats) : StatsText(stats));
  return DeliverOutput(ExitSuccess);
}

int RunPrune(const std::vector<std::string>& keeps, const std::string& store_text, const PruneOptions& options,
             bool json) {
  const NativePath store = NativeFromBytes(store_text);
  // The clock and the builds at work first, then the manifests: a build that ends after
  // this has its chunks stamped after the cutoff or listed by what is loaded.
  const PruneCutoff cutoff = TakePruneCutoff(store, options);
  std::vector<ListedChunk> kept;
  for (const std::string& path : keeps) {
    try {
      std::vector<ListedChunk> chunks = LoadDistinctChunks(path);
      kept.insert(kept.end(), chunks.begin(), chunks.end());
    } catch (const std::exception& error) {
      return Refused(path, error);
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.sha == b.sha; }),
               kept.end());
  }
  bool first = true;
  if (json) Print("{\n  \"removed\": [");
  const PruneTotals totals = PruneStore(store, kept, cutoff, options, [&](const std::vector<Removal>& removals) {
    if (!json) return Print(RemovalsText(removals));
    for (const Removal& removal : removals) {
      Print(std::string(first ? "\n    " : ",\n    ") + RemovalJson(removal));
      first = false;
    }
  });
  if (json)
    Print(std::string(first ? "],\n" : "\n  ],\n") + PruneSummaryJson(totals, options.dry_run) + "\n}\n");
  else
    Print(PruneSummaryText(totals, options.dry_run));
  return DeliverOutput(ExitSuccess);
}

}  // namespace

// manifest-store check|stats|prune ... STORE: a chunk store checked, counted or pruned. Exit
// 0 when all is well (check: every chunk intact, every listed chunk present), 1 when check
// found problems, 2 on trouble (bad usage, a refused manifest, a store that cannot be
// listed, a failed write), with the reason on standard error. The only place where its
// errors are caught.
int ProgramMain(int argc, NativePathChar** argv) {
  CLI::App app{"Check a store of chunks, count what each release holds in it, and prune what no kept release needs.",
               "manifest-store"};
  app.require_subcommand(1);
  std::string store, grace = "1d";
  std::vector<std::string> manifests, keeps;
  bool json = false, no_progress = false;
  PruneOptions prune_options;

  CLI::App* check = app.add_subcommand("check", "Read every file of the store; with --manifest, seek every listed chunk");
  AddRepeatedOption(*check, "--manifest", manifests, "M",
                    "A manifest whose chunks must all be there intact (any number)");
  check->add_flag("--json", json, "Print the result as one JSON object");
  check->add_flag("--no-progress", no_progress, "Draw no progress line, even on a terminal");
  check->add_option("STORE", store, "The store: a folder of HH/HEX files")->required();

  CLI::App* stats = app.add_subcommand("stats", "Count the store's chunks and what each manifest given holds in it");
  AddRepeatedOption(*stats, "--manifest", manifests, "M", "A manifest to count (any number)");
  stats->add_flag("--json", json, "Print the result as one JSON object");
  stats->add_option("STORE", store, "The store: a folder of HH/HEX files")->required();

  CLI::App* prune = app.add_subcommand("prune", "Remove the chunk files that no kept manifest lists, once old enough");
  AddRepeatedOption(*prune, "--keep", keeps, "M", "A manifest whose chunks stay (one at least; any number)")->required();
  prune->add_option("--grace", grace, "Keep every file written or refreshed within AGE (default 1d; 0 for none)")
      ->check(CLI::Validator(
          [](const std::string& text) {
            return ParseAge(text) ? std::string() : "AGE must be 0 or a count with s, m, h or d: " + text;
          },
          "AGE"))
      ->option_text("AGE");
  prune->add_flag("--dry-run", prune_options.dry_run, "Remove nothing; print what a run would remove");
  prune->add_flag("--json", json, "Print the result as one JSON object");
  prune->add_option("STORE", store, "The store: a folder of HH/HEX files")->required();
  AddVersionFlag(app, "manifest-store");
  try {
    if (const std::optional<int> status = ParseCommandLine(app, argc, argv)) return DeliverOutput(*status);
    if (check->parsed()) return RunCheck(manifests, store, json, !no_progress && StandardErrorIsTerminal());
    if (stats->parsed()) return RunStats(manifests, store, json);
    prune_options.grace_nanoseconds = *ParseAge(grace) * 1000000000;
    return RunPrune(keeps, store, prune_options, json);
  } catch (const std::exception& error) {
    ReportError(error, stderr);
    return ExitError;
  }
}
