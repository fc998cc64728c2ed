#pragma once

// The whole tool: checks for the manifest path, loads and parses the file, writes the report
// next to it and returns the exit status. The only place where errors are caught.
int RunManifestDump(int argc, char** argv);
