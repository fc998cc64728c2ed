#pragma once

#include <string>

#include "builder/build_folder.h"

// What manifest-build prints on success, in one place: one summary line, or one JSON object
// of the same figures, each with its line feed.
std::string BuildSummaryText(const BuildSummary& summary, bool with_store);
std::string BuildSummaryJson(const BuildSummary& summary);
