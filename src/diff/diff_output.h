#pragma once

#include <cstdio>
#include <string>

#include "diff/compare.h"

// The text form: one line per entry added ("+ NAME") or changed ("~ NAME: WORDS", the words
// joined by ", "), in NEW's stored order; then one per entry removed ("- NAME"), in OLD's;
// then the summary: the entry counts, the update's cost, and a line when names are stored
// encrypted. Names are shown by PrintableText.
std::string DiffText(const ManifestDiff& diff, const DepotManifest& old_manifest, const DepotManifest& new_manifest);

// The JSON form: one object, on one line.
std::string DiffJson(const ManifestDiff& diff, const DepotManifest& old_manifest, const DepotManifest& new_manifest);
