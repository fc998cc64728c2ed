#pragma once

#include <cstdio>

#include "diff/compare.h"

// Both forms are written to `out` as they are made, never whole in memory; `summary_only`
// leaves out the lists of entries.

// The text form: one line per entry added ("+ NAME") or changed ("~ NAME: WORDS", the words
// joined by ", "; the word flags as "flags +LETTERS -LETTERS", the bits that NEW sets and
// those it clears), in NEW's stored order; then one per entry removed ("- NAME"), in OLD's;
// then "note: OLD is depot A, NEW is depot B" when the depots differ, and the summary: the
// entry counts, the update's cost, and a line when names are stored encrypted. Names are
// shown by ShownName.
void PrintDiffText(const ManifestDiff& diff, const DepotManifest& old_manifest, const DepotManifest& new_manifest,
                   bool summary_only, std::FILE* out);

// The JSON form: one object, on one line.
void PrintDiffJson(const ManifestDiff& diff, const DepotManifest& old_manifest, const DepotManifest& new_manifest,
                   bool summary_only, std::FILE* out);
