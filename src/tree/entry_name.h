#pragma once

#include <string>
#include <string_view>
#include <vector>

// A mapping's name as a path under the folder being checked. Folders in a name are
// separated by '/' or '\' (the format comes from Windows); one trailing separator is
// ignored. A name is unsafe, and never opened, when it could name something outside the
// folder or something other than a file of it: when it is empty, starts with a separator,
// has an empty component, a component "." or "..", a NUL byte or a ':' (a drive or a stream
// on Windows) in a component; and under Windows' file-name rules also when it is not valid
// UTF-8 or a component is a device name (CON, NUL, COM1.txt...).
struct EntryPath {
  bool safe = false;
  std::vector<std::string_view> components;  // views into the name; empty when unsafe

  // The components joined with '/'.
  std::string Joined() const;
};

EntryPath ParseEntryName(std::string_view name, bool windows_file_names);
// The same into `path`, whose room for components is used again: no allocation per name.
void ParseEntryName(std::string_view name, bool windows_file_names, EntryPath& path);

// True when Windows opens a device for `component` in every folder (CON, NUL, COM1.txt...):
// whatever follows a dot, with trailing spaces or dots ignored, in any case.
bool IsWindowsDeviceName(std::string_view component);
