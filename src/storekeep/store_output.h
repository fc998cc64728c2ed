#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "storekeep/check_store.h"
#include "storekeep/prune_store.h"
#include "storekeep/store_stats.h"

// What manifest-store prints, as text or as one JSON object (man/manifest-store.1 has both).

std::string CheckText(const CheckResult& result);
std::string CheckJson(const CheckResult& result);

std::string StatsText(const StoreStats& stats);
std::string StatsJson(const StoreStats& stats);

// A prune's removals, each "- HH/NAME SIZE" (or a JSON member of the list), as they come.
std::string RemovalsText(const std::vector<Removal>& removals);
std::string RemovalJson(const Removal& removal);
std::string PruneSummaryText(const PruneTotals& totals, bool dry_run);
// The object's members after the list of removals.
std::string PruneSummaryJson(const PruneTotals& totals, bool dry_run);

// An age in seconds as people read it: "42 s", "5 min", "3 h", "2 d" (rounded down).
std::string ReadableAge(int64_t seconds);
