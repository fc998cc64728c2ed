#pragma once

#include <cstdio>

#include "content_manifest.pb.h"
#include "verify/verify_result.h"

// The text form: one line per mapping with a problem, in stored order, "NAME: WHAT"; then
// one line per extra item, "NAME: extra", or per folder not listed, "? NAME: TEXT"; then
// the summary line. Names are shown by
// PrintableText.
void PrintVerifyText(const VerifyResult& result, const ContentManifestPayload& payload, std::FILE* out);

// The JSON form: one object, on one line.
void PrintVerifyJson(const VerifyResult& result, const ContentManifestPayload& payload, std::FILE* out);
