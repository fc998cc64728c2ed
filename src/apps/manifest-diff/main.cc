#include <cstdio>
#include <exception>
#include <string>

#include "cli/command_line.h"
#include "cli/deliver_output.h"
#include "cli/exit_status.h"
#include "cli/http_flags.h"
#include "cli/report_error.h"
#include "cli/signature_options.h"
#include "diff/compare.h"
#include "diff/diff_output.h"
#include "diff/load_pair.h"
#include "load/manifest_source.h"
#include "platform/native_text.h"
#include "platform/process.h"

namespace {

void Print(const std::string& text, std::FILE* out) { std::fwrite(text.data(), 1, text.size(), out); }

}  // namespace

// manifest-diff [--json] [--summary] OLD NEW: what changed from one manifest of a depot to another, and
// what an update from OLD to NEW fetches. Exit 0 when no entry was added, removed or changed,
// 1 when some was, 2 on trouble (bad usage, a refused manifest, a result that cannot be
// written, out of memory), with the reason on standard error and nothing more on standard
// output. The only place where its errors are caught.
int ProgramMain(int argc, NativePathChar** argv) {
  CLI::App app{"Compare two manifests of a depot: the entries added, removed and changed, and the chunks that an "
               "update from OLD to NEW fetches.",
               "manifest-diff"};
  std::string paths[2];
  bool json = false, summary = false;
  SignatureOptions signatures;
  app.add_flag("--json", json, "Print the result as one JSON object");
  app.add_flag("--summary", summary, "Print only the summary: no list of the entries added, removed and changed");
  AddSignatureOptions(app, signatures);
  app.add_option("OLD", paths[0], "The older manifest")->required();
  app.add_option("NEW", paths[1], "The newer manifest")->required();
  HttpOptions http;
  AddHttpFlags(app, http, false);
  AddVersionFlag(app, "manifest-diff");
  try {
    if (const std::optional<int> status = ParseCommandLine(app, argc, argv)) return DeliverOutput(*status);
    const std::vector<CryptoPP::RSAFunction> keys = ReadPublicKeys(signatures);
    const LoadedPair pair = LoadManifestPair([&](size_t side) { return ReadManifestSource(paths[side], http); }, keys);
    // Each refused manifest's line, OLD's first, after its path as given.
    std::string refusals;
    for (size_t side = 0; side < 2; ++side) {
      if (!pair.errors[side]) {
        refusals += UnsignedRefusal(*pair.manifests[side], paths[side], signatures);
        continue;
      }
      try {
        std::rethrow_exception(pair.errors[side]);
      } catch (const std::exception& error) {
        refusals += ShownSource(paths[side]) + ": " + ErrorLine(error);
      }
    }
    if (!refusals.empty()) {
      Print(refusals, stderr);
      return ExitError;
    }
    const DepotManifest& old_manifest = *pair.manifests[0];
    const DepotManifest& new_manifest = *pair.manifests[1];
    const ManifestDiff diff = CompareManifests(old_manifest, new_manifest, pair.shared);
    if (json)
      PrintDiffJson(diff, old_manifest, new_manifest, summary, stdout);
    else
      PrintDiffText(diff, old_manifest, new_manifest, summary, stdout);
    return DeliverOutput(diff.differs() ? ExitFound : ExitSuccess);
  } catch (const std::exception& error) {
    ReportError(error, stderr);
    return ExitError;
  }
}
