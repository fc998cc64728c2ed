#pragma once

#include <vector>

#include "manifest/depot_manifest.h"
#include "http/http_options.h"
#include "platform/native_path.h"
#include "store/store_reader.h"
#include "update/update_result.h"

// A file or folder that the run stands on (a manifest, a store), which --delete keeps.
struct RunInput {
  NativePath path;   // as the user gave it
  std::string what;  // how the user gave it: "NEW", "--from", "--store", ...
};

struct UpdateOptions {
  std::vector<StoreSource> stores;  // tried in this order
  HttpOptions http;                 // for the stores that are URLs
  bool delete_extra = false;       // remove what no mapping names, when every entry succeeded
  std::vector<RunInput> inputs;    // kept by --delete where they lie inside the folder
  bool partial = false;            // put in place what could be made even when others fail
  bool dry_run = false;            // change nothing; say what a run would do
  bool progress = false;           // draw progress lines on standard error
};

// Makes `folder` hold what `manifest` lists, from the chunks it holds already (at each
// file's own name, in files of `manifest` that are intact, in files that the `olds` place
// chunks in, in what an earlier run left staged), then from the stores. Every file is made in
// the staging folder and renamed into place only when all are made, so that each file is at
// every moment either what it was or what the manifest says; when any entry fails, nothing
// is put in place unless `options.partial`. What is staged stays unless the run leaves every
// entry intact. Raises (nothing touched) std::runtime_error when the names
// are stored encrypted or the manifest is unfit for a folder (CheckEntryNames), or when
// another run holds the folder's lock; std::system_error when `folder` cannot be used or a
// write fails (what was done is whole: a second run finishes the job).
UpdateResult UpdateFolder(const DepotManifest& manifest, const std::vector<const DepotManifest*>& olds,
                          const NativePath& folder, const UpdateOptions& options);
