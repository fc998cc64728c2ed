#include "cli/command_line.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "platform/native_text.h"

namespace {

// The text of bad usage: what is wrong, the usage line (of the subcommand given, if any), where
// to read more. Of the arguments left over, one that looks like an option is the fault to
// name: the values after it are left over only because it was not known.
std::string UsageErrorText(const CLI::App& app, const CLI::ParseError& error, int argc, NativePathChar** argv) {
  std::string fault = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const std::vector<std::string> left = app.remaining(true);
    const std::set<std::string> left_over(left.begin(), left.end());
    for (int i = 1; i < argc; ++i) {
      const std::string argument = BytesFromNative(argv[i]);
      if (argument == "--") break;
      if (argument.size() > 1 && argument[0] == '-' && left_over.count(argument) != 0) {
        fault = "unknown option " + argument.substr(0, argument.find('='));
        break;
      }
    }
  }
  const CLI::App* used = &app;
  std::string name = app.get_name();
  for (std::vector<CLI::App*> given = app.get_subcommands(); !given.empty(); given = used->get_subcommands()) {
    used = given.front();
    name += " " + used->get_name();
  }
  std::string usage = CLI::Formatter().make_usage(used, name);
  while (!usage.empty() && usage.front() == '\n') usage.erase(0, 1);
  if (!usage.empty() && usage.back() != '\n') usage += '\n';
  return fault + "\n" + usage + "Run with --help for more information.\n";
}

}  // namespace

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
  } catch (const CLI::CallForHelp& help) {
    app.exit(help);
    return ExitSuccess;
  } catch (const CLI::CallForAllHelp& help) {
    app.exit(help);
    return ExitSuccess;
  } catch (const CLI::CallForVersion& version) {
    app.exit(version);
    return ExitSuccess;
  } catch (const CLI::ParseError& error) {
    std::fputs(UsageErrorText(app, error, argc, argv).c_str(), stderr);
    return ExitError;
  }
  return std::nullopt;
}

CLI::Option* AddRepeatedOption(CLI::App& app, const std::string& name, std::vector<std::string>& values,
                               const std::string& value_name, const std::string& description) {
  return app.add_option(name, values, description)
      ->type_name(value_name)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
}

void AddVersionFlag(CLI::App& app, const char* name) {
  app.set_version_flag("--version", std::string(name) + " " + MANIFEST_TOOLS_VERSION);
}
