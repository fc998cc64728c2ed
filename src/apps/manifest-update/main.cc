#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/deliver_output.h"
#include "cli/exit_status.h"
#include "cli/http_flags.h"
#include "http/url.h"
#include "cli/report_error.h"
#include "cli/signature_options.h"
#include "load/manifest_source.h"
#include "messages/messages.h"
#include "platform/native_text.h"
#include "platform/program_main.h"
#include "platform/terminal.h"
#include "update/update_folder.h"
#include "update/update_output.h"

// manifest-update [--from OLD]... [--store DIR]... [--partial] [--delete] [--summary] NEW FOLDER:
// makes FOLDER hold what NEW
// lists. Exit 0 when FOLDER now holds NEW, 1 when some entries failed (each listed), 2 on
// an error that ended the run (bad usage, a refused manifest, FOLDER unusable, a failed
// write), with the reason on standard error. The only place where its errors are caught.
int ProgramMain(int argc, NativePathChar** argv) {
  CLI::App app{"Bring a folder to what an Orvex depot manifest lists, from the chunks it holds and from stores.",
               "manifest-update"};
  std::string new_path, folder;
  std::vector<std::string> old_paths, stores;
  bool json = false, summary = false, no_progress = false, any_depot = false;
  UpdateOptions options;
  SignatureOptions signatures;
  AddRepeatedOption(app, "--from", old_paths, "OLD", "A manifest of a version FOLDER may be at (any number)");
  AddRepeatedOption(app, "--store", stores, "DIR", "A store of chunks, a folder or an http(s) URL, tried in the order given (any number)");
  app.add_flag("--delete", options.delete_extra, "Remove what no entry names, when every entry succeeded");
  app.add_flag("--partial", options.partial, "Put in place what could be made even when other entries fail");
  app.add_flag("--any-depot", any_depot, "Take --from manifests of another depot than NEW's");
  app.add_flag("--dry-run", options.dry_run, "Change nothing; print what a run would do");
  app.add_flag("--json", json, "Print the result as one JSON object");
  app.add_flag("--summary", summary, "Print only the summary: no line per entry made or item removed");
  app.add_flag("--no-progress", no_progress, "Draw no progress line, even on a terminal");
  AddSignatureOptions(app, signatures);
  app.add_option("NEW", new_path, "The manifest that FOLDER is to hold")->required();
  app.add_option("FOLDER", folder, "The folder to update; made when missing")->required();
  AddHttpFlags(app, options.http, true);
  AddVersionFlag(app, "manifest-update");
  try {
    if (const std::optional<int> status = ParseCommandLine(app, argc, argv)) return DeliverOutput(*status);
    options.progress = !no_progress && StandardErrorIsTerminal();
    for (const std::string& store : stores) {
      options.stores.push_back({store, IsUrl(store) ? NativePath{} : NativeFromBytes(store), IsUrl(store)});
    }
    // What the run stands on, which --delete keeps (URLs stand on nothing of FOLDER's).
    if (!IsUrl(new_path)) options.inputs.push_back({NativeFromBytes(new_path), "NEW"});
    for (const std::string& path : old_paths)
      if (!IsUrl(path)) options.inputs.push_back({NativeFromBytes(path), "--from"});
    for (const std::string& store : stores)
      if (!IsUrl(store)) options.inputs.push_back({NativeFromBytes(store), "--store"});
    for (const std::string& key : signatures.public_key_paths)
      options.inputs.push_back({NativeFromBytes(key), "--public-key"});
    const std::vector<CryptoPP::RSAFunction> keys = ReadPublicKeys(signatures);
    LoadedManifest manifest;
    std::vector<LoadedManifest> olds;
    std::vector<const DepotManifest*> old_views;
    const std::string* loading = &new_path;
    try {
      manifest = LoadManifestFrom(new_path, options.http, keys);
      if (const std::string refusal = UnsignedRefusal(*manifest, ShownSource(new_path), signatures); !refusal.empty()) {
        std::fputs(refusal.c_str(), stderr);
        return ExitError;
      }
      // Names stored encrypted cannot be matched to files.
      if (manifest->metadata.filenames_encrypted()) throw std::runtime_error(EncryptedNamesMessage);
      for (const std::string& path : old_paths) {
        loading = &path;
        olds.push_back(LoadManifestFrom(path, options.http, keys));
        if (const std::string refusal = UnsignedRefusal(*olds.back(), ShownSource(path), signatures); !refusal.empty()) {
          std::fputs(refusal.c_str(), stderr);
          return ExitError;
        }
        old_views.push_back(olds.back().get());
      }
    } catch (const std::exception& error) {
      // A manifest refused, or NEW's names unusable: its error line after its path as given, FOLDER untouched.
      std::fputs((ShownSource(*loading) + ": " + ErrorLine(error)).c_str(), stderr);
      return ExitError;
    }
    // A manifest of another depot lists other files: nothing of it is taken for this one.
    for (size_t k = 0; k < olds.size() && !any_depot; ++k) {
      const uint32_t old_depot = olds[k]->metadata.depot_id(), new_depot = manifest->metadata.depot_id();
      if (old_depot != new_depot)
        throw std::runtime_error(old_paths[k] + " is depot " + std::to_string(old_depot) + OtherDepotMessage +
                                 std::to_string(new_depot));
    }
    const UpdateResult result = UpdateFolder(*manifest, old_views, NativeFromBytes(folder), options);
    if (json)
      PrintUpdateJson(result, manifest->payload, summary, stdout, stderr);
    else
      PrintUpdateText(result, manifest->payload, summary, stdout, stderr);
    return DeliverOutput(result.failures.empty() ? ExitSuccess : ExitFound);
  } catch (const std::exception& error) {
    ReportError(error, stderr);
    return ExitError;
  }
}
