#pragma once

#include <cstdio>

#include "content_manifest.pb.h"
#include "tree/tree_result.h"

// Both forms are written to `out` as they are made, never whole in memory.

// The text form: one line per mapping with a problem, in stored order, "NAME: WHAT"; then
// one line per extra item, "NAME: extra", or per folder not listed, "? NAME: TEXT"; then
// the summary line. Names and link targets are shown by ShownName.
void PrintVerifyText(const VerifyResult& result, const ContentManifestPayload& payload, std::FILE* out);

// The JSON form: one object, on one line.
void PrintVerifyJson(const VerifyResult& result, const ContentManifestPayload& payload, std::FILE* out);
