#include "cli/run.h"

// The command line arrives as wide strings, as Windows keeps it, so that any name the system
// can open reaches it unchanged.
int wmain(int argc, wchar_t** argv) { return RunManifestDump(argc, argv); }
