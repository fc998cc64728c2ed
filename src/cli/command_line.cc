#include "cli/command_line.h"

#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "platform/native_text.h"


std::optional<int> ParseCommandLine(CLI::App& app, int argc, NativePathChar** argv) {
  // CLI11 takes the arguments after the program's name, last first.
  std::vector<std::string> arguments;
  for (int i = argc - 1; i >= 1; --i) arguments.push_back(BytesFromNative(argv[i]));
  // The documented options alone are options, on every platform: CLI11 would take an
  // argument that begins with '/' as one on Windows, where such an argument is a path from
  // the root of the current drive.
  app.allow_windows_style_options(false);
  try {
    app.parse(arguments);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? ExitSuccess : ExitError;
  }
  return std::nullopt;
}

void AddVersionFlag(CLI::App& app, const char* name) {
  app.set_version_flag("--version", std::string(name) + " " + MANIFEST_TOOLS_VERSION);
}
