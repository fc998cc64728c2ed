/*
 * Splits a name at either separator and refuses the whole name as soon as one component is unsafe.
 * ParseEntryName walks the name once from the left and passes each component to IsSafeComponent,
 * which asks IsWindowsDeviceName only under Windows' rules. The components point into the caller's
 * characters, so those must outlive the EntryPath; Joined makes an independent string.
 */
#include "tree/entry_name.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "text/utf8.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsSafeComponent(std::string_view component, bool windows_file_names) {
  if (component.empty() || component == "." || component == "..") return false;
  if (component.find('\0') != std::string_view::npos || component.find(':') != std::string_view::npos) return false;
  return !windows_file_names || !IsWindowsDeviceName(component);
}

}  // namespace

bool IsWindowsDeviceName(std::string_view component) {
  static constexpr std::array<std::string_view, 6> Plain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  // "COM1 .txt" is cut at the dot to "COM1 ", then loses its space and is compared as "com1".
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  std::string lower(stem);
  // The cast matters because tolower is undefined for negative values, which bytes from 0x80 up
  // can be as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  if (std::find(Plain.begin(), Plain.end(), lower) != Plain.end()) return true;
  // COM1 to COM9 and LPT1 to LPT9; also with the superscript digits ¹ ² ³, which Windows
  // takes for them.
  if (lower.size() < 4 || (lower.compare(0, 3, "com") != 0 && lower.compare(0, 3, "lpt") != 0)) return false;
  // "com10" leaves "10", which is no device. A superscript digit takes two bytes in UTF-8, so it
  // is compared as a string.
  const std::string_view digit = std::string_view(lower).substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

std::string EntryPath::Joined() const {
  std::string joined;
  for (const std::string_view component : components) {
    if (!joined.empty()) joined += '/';
    joined.append(component);
  }
  return joined;
}

void ParseEntryName(std::string_view name, bool windows_file_names, EntryPath& path) {
  // Reset before the first return, so that a path used again never keeps the result of an earlier
  // name.
  path.safe = false;
  path.components.clear();
  if (name.empty() || IsSeparator(name.front())) return;
  if (windows_file_names && !IsValidUtf8(name)) return;
  // "a/" becomes "a", but "a//" becomes "a/", whose empty last component is refused. The name
  // cannot become empty here, as its first character is no separator.
  if (IsSeparator(name.back())) name.remove_suffix(1);
  path.components.reserve(static_cast<size_t>(std::count_if(name.begin(), name.end(), IsSeparator)) + 1);
  for (;;) {
    const size_t end = std::find_if(name.begin(), name.end(), IsSeparator) - name.begin();
    const std::string_view component = name.substr(0, end);
    if (!IsSafeComponent(component, windows_file_names)) {
      path.components.clear();
      return;
    }
    path.components.push_back(component);
    // Leaves before remove_prefix, which must not be asked for more characters than the name has.
    if (end == name.size()) break;
    name.remove_prefix(end + 1);
  }
  path.safe = true;
}

EntryPath ParseEntryName(std::string_view name, bool windows_file_names) {
  EntryPath path;
  ParseEntryName(name, windows_file_names, path);
  return path;
}
