#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "cli/command_line.h"
#include "cli/deliver_output.h"
#include "cli/exit_status.h"
#include "cli/http_flags.h"
#include "cli/report_error.h"
#include "cli/signature_options.h"
#include "load/manifest_source.h"
#include "messages/messages.h"
#include "platform/native_text.h"
#include "platform/path_status.h"
#include "platform/process.h"
#include "verify/verify_folder.h"
#include "verify/verify_output.h"

namespace {

void Print(const std::string& text, std::FILE* out) { std::fwrite(text.data(), 1, text.size(), out); }

}  // namespace

// manifest-verify MANIFEST FOLDER: is FOLDER what the manifest says? Exit 0 when every
// entry is intact, 1 when some entry has a problem, 2 on trouble (bad usage, a refused
// manifest, FOLDER not a folder, a result that cannot be written, out of memory), with the
// reason on standard error and nothing on standard output. The only place where its errors
// are caught.
int ProgramMain(int argc, NativePathChar** argv) {
  CLI::App app{"Check a folder against an Orvex depot manifest: every file's size and the SHA-1 of its chunks.",
               "manifest-verify"};
  std::string manifest_path, folder;
  bool json = false, no_progress = false;
  VerifyOptions options;
  SignatureOptions signatures;
  app.add_flag("--json", json, "Print the result as one JSON object");
  app.add_flag("--extra", options.extra, "Also list what is in FOLDER that no entry names");
  app.add_flag("--no-progress", no_progress, "Draw no progress line, even on a terminal");
  app.add_flag("--follow-links", options.follow_links,
               "Follow links in FOLDER wherever they lead, also those that lead out of it");
  app.add_flag("--modes", options.modes,
               "Also report a file whose owner-execute bit disagrees with its X flag, or writable while R");
  AddSignatureOptions(app, signatures);
  app.add_option("MANIFEST", manifest_path, "The manifest file")->required();
  app.add_option("FOLDER", folder, "The folder that should hold the depot's files")->required();
  HttpOptions http;
  AddHttpFlags(app, http, false);
  AddVersionFlag(app, "manifest-verify");
  try {
    if (const std::optional<int> status = ParseCommandLine(app, argc, argv)) return DeliverOutput(*status);
    options.progress = !no_progress && StandardErrorIsTerminal();
    if (options.modes && !FilePermissionBits) {
      Print(std::string("manifest-verify: ") + ModesUnsupportedMessage + "\n", stderr);
      return ExitError;
    }
    const std::vector<CryptoPP::RSAFunction> keys = ReadPublicKeys(signatures);
    LoadedManifest manifest;
    try {
      manifest = LoadManifestFrom(manifest_path, http, keys);
      if (const std::string refusal = UnsignedRefusal(*manifest, ShownSource(manifest_path), signatures); !refusal.empty()) {
        Print(refusal, stderr);
        return ExitError;
      }
      if (manifest->metadata.filenames_encrypted()) throw std::runtime_error(EncryptedNamesMessage);
    } catch (const std::exception& error) {
      // A manifest refused, or one whose names cannot be matched to files: its error line
      // after its path as given.
      Print(ShownSource(manifest_path) + ": " + ErrorLine(error), stderr);
      return ExitError;
    }
    const VerifyResult result = VerifyFolder(*manifest, NativeFromBytes(folder), options);
    if (json)
      PrintVerifyJson(result, manifest->payload, stdout);
    else
      PrintVerifyText(result, manifest->payload, stdout);
    return DeliverOutput(result.problems.empty() ? ExitSuccess : ExitFound);
  } catch (const std::exception& error) {
    ReportError(error, stderr);
    return ExitError;
  }
}
