#pragma once

#include <cstdio>

#include "content_manifest.pb.h"
#include "update/update_result.h"

// The text form: "+ NAME" for each entry made where nothing stood, "~ NAME" for each
// replaced, "! NAME: REASON" for each that failed, in stored order; "- NAME" for each item
// removed by --delete; a warning line on `err` for each store file that failed its check;
// then the summary line; with `summary_only`, the summary line alone on `out`. All printing
// of names and results is here.
void PrintUpdateText(const UpdateResult& result, const ContentManifestPayload& payload, bool summary_only,
                     std::FILE* out, std::FILE* err);

// The JSON form: one object, on one line (store files that failed their check go to `err`
// as in the text form, and in "bad_store_files"); with `summary_only`, the object without
// "made" and "deleted".
void PrintUpdateJson(const UpdateResult& result, const ContentManifestPayload& payload, bool summary_only,
                     std::FILE* out, std::FILE* err);
