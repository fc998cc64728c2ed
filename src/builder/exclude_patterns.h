#pragma once

#include <string>
#include <string_view>
#include <vector>

// The patterns of `--exclude`: a stored name that matches one is left out of the build,
// with all that lies under it when it is a folder.
//
// A pattern is matched against the whole stored name, '/' between its components, byte for
// byte: `*` matches any run of characters within a component (no '/'), `?` one character
// but '/', `**` any run of characters, '/' included, and `**/` at the start of the pattern
// or after a '/' also nothing, so that `**/*.log` matches `a.log` as well as `x/y/a.log`.
// Any other character matches itself. A pattern that ends in '/' matches folders only.
struct ExcludePattern {
  std::string glob;           // without the trailing '/'
  bool folders_only = false;
};

// The patterns of the option's values. Raises std::invalid_argument, naming the pattern,
// for one that is empty or starts with '/' (no stored name does).
std::vector<ExcludePattern> ParseExcludePatterns(const std::vector<std::string>& texts);

// True when `name` (of a folder when `is_folder`) matches one of `patterns`.
bool IsExcluded(const std::vector<ExcludePattern>& patterns, std::string_view name, bool is_folder);

// True when `name` matches the glob of `pattern` (whatever its kind).
bool GlobMatches(std::string_view glob, std::string_view name);
