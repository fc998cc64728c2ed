#include "cli/run.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "cli/exit_status.h"
#include "cli/read_whole_file.h"
#include "cli/report_error.h"
#include "manifest/depot_manifest.h"
#include "manifest/memory_stream.h"
#include "platform/decode_heap.h"
#include "platform/sanitized_build.h"

namespace {

// The decoded messages of a large manifest hold over a million heap blocks. Freeing them one
// by one would cost more than the rest of the run's end, while the process exit, which comes
// right after, takes back all of its memory at once: so the release build leaves them to it.
// Sanitizer builds free them, so that their checks see every block go.
struct LeftToProcessExit {
  void operator()(DepotManifest* manifest) const noexcept {
    if constexpr (SanitizedBuild) delete manifest;
  }
};

}  // namespace

int RunManifestDump(int argc, NativePathChar** argv) {
  if (argc < 2) {
    std::fputs("Specify Orvex depot manifest file to dump.\n", stdout);
    return ExitUsage;
  }
  try {
    const std::unique_ptr<DepotManifest, LeftToProcessExit> manifest(new DepotManifest);
    {
      // The file bytes live only while parsing, the payload body's only until it is decoded;
      // the report is written from the decoded messages alone.
      const ByteBuffer bytes = ReadWholeFile(argv[1]);
      PrepareHeapForDecode(bytes.size);
      MemoryStream stream(bytes.data(), bytes.size);
      manifest->Parse(stream, &bytes.block);
    }
    const NativePath report_path = NativePath(argv[1]) + ReportSuffix;
    manifest->WriteReport(report_path.c_str());
    return ExitSuccess;
  } catch (const std::exception& error) {
    // Everything the try block held is released, or left to the process exit, by now.
    ReportError(error);
    return ExitError;
  }
}
