#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "platform/native_path.h"

// Parses the command line with `app`. The arguments come as the system gives them and reach
// CLI11 as bytes (WTF-8 on Windows, which keeps every path as it was: NativeFromBytes turns a
// value back into the path given). Returns the exit status when the run ends here: 0 after
// --help or --version (printed on standard output), 2 after bad usage (the message on
// standard error: the fault, an unknown option named first as "unknown option --NAME", then
// the usage line); nothing when the program goes on. The options are the ones `app` defines,
// spelled as defined, on every platform; every other argument that does not begin with '-'
// is a value (on Windows too, where "/games/old.manifest" is a path, never an option).
std::optional<int> ParseCommandLine(CLI::App& app, int argc, NativePathChar** argv);

// Adds --version, which prints "NAME VERSION".
void AddVersionFlag(CLI::App& app, const char* name);

// Adds an option that takes one value each time it appears (`--from OLD --from OLDER`),
// kept in the order given; --help shows it as "NAME VALUE".
CLI::Option* AddRepeatedOption(CLI::App& app, const std::string& name, std::vector<std::string>& values,
                               const std::string& value_name, const std::string& description);
