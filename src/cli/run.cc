#include "cli/run.h"

#include <cstdio>
#include <exception>

#include "cli/exit_status.h"
#include "cli/read_whole_file.h"
#include "cli/report_error.h"
#include "manifest/depot_manifest.h"
#include "manifest/memory_stream.h"
#include "platform/decode_heap.h"

int RunManifestDump(int argc, NativePathChar** argv) {
  if (argc < 2) {
    std::fputs("Specify Orvex depot manifest file to dump.\n", stdout);
    return ExitUsage;
  }
  try {
    DepotManifest manifest;
    {
      // The file bytes live only while parsing, the payload body's only until it is decoded;
      // the report is written from the decoded messages alone.
      const ByteBuffer bytes = ReadWholeFile(argv[1]);
      PrepareHeapForDecode(bytes.size);
      MemoryStream stream(bytes.data(), bytes.size);
      manifest.Parse(stream, &bytes.block);
    }
    const NativePath report_path = NativePath(argv[1]) + ReportSuffix;
    manifest.WriteReport(report_path.c_str());
    return ExitSuccess;
  } catch (const std::exception& error) {
    // Everything the try block held is released by now.
    ReportError(error);
    return ExitError;
  }
}
