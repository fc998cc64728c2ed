/*
 * Reads manifest-build's command line, turns the values into BuildOptions, has BuildFolderManifest
 * do the work and prints its summary. Option values land first in plain local variables, which
 * CLI11 fills and checks during ParseCommandLine; only then are paths converted and defaults
 * resolved. The conversions, the build and the printing share one try block, so a std::exception
 * from any of them is reported on standard error and ends in ExitError.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "builder/build_folder.h"
#include "builder/build_output.h"
#include "build_options.h"
#include "cli/command_line.h"
#include "cli/deliver_output.h"
#include "cli/exit_status.h"
#include "cli/report_error.h"
#include "platform/native_text.h"
#include "platform/process.h"
#include "store/chunk_store.h"

namespace {

// The length is passed explicitly, so the text is written as it stands, with no format characters
// interpreted.
void Print(const std::string& text, std::FILE* out) { std::fwrite(text.data(), 1, text.size(), out); }

}  // namespace

// manifest-build [options] FOLDER OUTPUT: the manifest of a folder, and with --store its
// chunks. Exit 0 when OUTPUT was written, 2 on bad usage or any refusal or failure, with the
// reason on standard error and nothing on standard output. The only place where its errors
// are caught.
int ProgramMain(int argc, NativePathChar** argv) {
  CLI::App app{"Make an Orvex depot manifest of a folder: its entries, their chunks and, with --store, a store of the "
               "chunks, compressed.",
               "manifest-build"};
  // CLI11 keeps references to these locals and writes to them while parsing, so they must outlive
  // the ParseCommandLine call. An empty store, key or chunk_size counts as not given.
  std::string folder, output, store, key, chunking = "fixed", chunk_size;
  // Optionals keep an absent option apart from an explicit 0: --time 0 is a creation time, while
  // no --time falls back to the environment or the clock.
  std::optional<uint32_t> time;
  std::optional<uint64_t> gid;
  uint32_t depot = 0;
  int level = DefaultCompressionLevel;
  std::vector<std::string> excludes;
  bool json = false, no_progress = false;
  app.add_option("--store", store, "Write each distinct chunk, compressed, into the store DIR as DIR/HH/HEX")
      ->option_text("DIR");
  app.add_option("--chunking", chunking, "How files are cut: fixed-size pieces, or cut points chosen by the content")
      ->check(CLI::IsMember({"fixed", "content"}))
      ->option_text("fixed|content");
  app.add_option("--chunk-size", chunk_size,
                 "The size of fixed pieces (default 1M) or the average of content-defined chunks (default 64K): a power "
                 "of two from 4K to 64M")
      ->check(CLI::Validator(
          [](const std::string& text) {
            // A CLI11 validator answers with an empty string to accept a value and with the error
            // text to refuse it.
            return ParseChunkSize(text) ? std::string() : "SIZE must be a power of two from 4K to 64M: " + text;
          },
          "SIZE"))
      ->option_text("SIZE");
  app.add_option("--level", level, "The zstd compression level of the chunks' frames, 1 to 19 (default 3)")
      ->check(CLI::Range(MinCompressionLevel, MaxCompressionLevel))
      ->option_text("N");
  // An option bound to a vector would otherwise take all the values that follow it, so that in
  // "--exclude a FOLDER OUTPUT" the two paths would become patterns. With extra arguments off,
  // each --exclude takes one value.
  app.add_option("--exclude", excludes,
                 "Leave out each item whose stored name matches PATTERN, and all under it (* ** ? within names, a "
                 "trailing / for folders only; may be repeated)")
      ->allow_extra_args(false)
      ->option_text("PATTERN");
  app.add_option("--key", key, "Sign the manifest with this RSA private key (PEM)")->option_text("PEM");
  app.add_option("--depot", depot, "The depot's ID (default 0)")->option_text("ID");
  app.add_option("--gid", gid, "The manifest's ID (default: from the SHA-1 of the list of entries)")->option_text("N");
  app.add_option("--time", time, "The creation time in seconds since 1970 (default: SOURCE_DATE_EPOCH, else now)")
      ->option_text("SECONDS");
  app.add_flag("--json", json, "Print the result as one JSON object");
  app.add_flag("--no-progress", no_progress, "Draw no progress line, even on a terminal");
  app.add_option("FOLDER", folder, "The folder whose contents the manifest lists")->required();
  app.add_option("OUTPUT", output, "The manifest file to write")->required();
  AddVersionFlag(app, "manifest-build");
  try {
    // A status means that the run ends at the command line; it is returned before any option is
    // converted or the folder is touched.
    if (const std::optional<int> status = ParseCommandLine(app, argc, argv)) return DeliverOutput(*status);
    BuildOptions options;
    options.folder = NativeFromBytes(folder);
    options.output = NativeFromBytes(output);
    if (!store.empty()) options.store = NativeFromBytes(store);
    if (!key.empty()) options.key = NativeFromBytes(key);
    options.excludes = ParseExcludePatterns(excludes);
    options.level = level;
    // This must be set before chunk_size below, whose default depends on it.
    options.chunking.content = chunking == "content";
    // Without --chunk-size the value is 65536 for content-defined chunks and 1048576 for fixed
    // pieces. The dereference relies on the option's validator having accepted the same text
    // during parsing; a change to one must keep the other in step.
    options.chunking.chunk_size = chunk_size.empty() ? (options.chunking.content ? 64u << 10 : 1u << 20)
                                                     : *ParseChunkSize(chunk_size);
    options.depot_id = depot;
    // An empty optional is passed on as it is, which leaves the choice of the ID to the builder.
    options.gid = gid;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // std::getenv gives a null pointer when the variable is unset, which ChooseCreationTime takes
    // as absent. With --time 5 and SOURCE_DATE_EPOCH=9 the result is 5; without --time it is 9.
    options.creation_time = ChooseCreationTime(time, std::getenv("SOURCE_DATE_EPOCH"), now);
    // The terminal is asked about standard error, not standard output, so redirecting the summary
    // to a file does not turn the progress line off.
    options.progress = !no_progress && StandardErrorIsTerminal();
    const BuildSummary summary = BuildFolderManifest(options);
    // The summary is printed only after the build has returned, so a build that throws leaves
    // standard output empty.
    Print(json ? BuildSummaryJson(summary) : BuildSummaryText(summary, options.store.has_value()), stdout);
    return DeliverOutput(ExitSuccess);
  } catch (const std::exception& error) {
    ReportError(error, stderr);
    return ExitError;
  }
}
