#pragma once

#include "platform/native_path.h"

// The whole tool: checks for the manifest path, loads and parses the file, writes the report
// next to it and returns the exit status. The only place where errors are caught.
// The arguments are the platform's native path strings, as its entry receives them.
int RunManifestDump(int argc, NativePathChar** argv);
