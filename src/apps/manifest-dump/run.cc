#include <cstdio>
#include <exception>

#include "cli/exit_status.h"
#include "cli/report_error.h"
#include "load/load_manifest.h"
#include "messages/messages.h"
#include "platform/process.h"
#include "report/write_report.h"

// manifest-dump: checks for the manifest path, loads and checks the file, writes the report
// next to it and returns the exit status. The only place where its errors are caught.
int ProgramMain(int argc, NativePathChar** argv) {
  if (argc < 2) {
    std::fputs(DumpUsageText, stdout);
    return ExitUsage;
  }
  try {
    // The report is written from the decoded messages alone.
    const LoadedManifest manifest = LoadManifest(argv[1]);
    const NativePath report_path = NativePath(argv[1]) + ReportSuffix;
    WriteReport(*manifest, report_path.c_str());
    return ExitSuccess;
  } catch (const std::exception& error) {
    // Everything the try block held is released, or left to the process exit, by now.
    ReportError(error);
    return ExitError;
  }
}
