#include "update/update_names.h"

#include <stdexcept>
#include <string>
#include <unordered_map>

#include "manifest/manifest_format.h"
#include "messages/messages.h"
#include "platform/native_text.h"
#include "text/shown_name.h"
#include "tree/entry_name.h"

namespace {

[[noreturn]] void Refuse(const char* why, const std::string& name) {
  throw std::runtime_error(std::string(why) + ": " + ShownName(name));
}

}  // namespace

bool ToTreePath(const std::vector<std::string_view>& components, TreePath& path) {
  if (components.empty() || FoldedName(std::string(components.front())) == FoldedName(StagingFolderName)) return false;
  path.clear();
  for (const std::string_view component : components) path.push_back(NativeFromBytes(component));
  return true;
}

std::vector<TreePath> EntryTreePaths(const ContentManifestPayload& payload) {
  const auto count = static_cast<size_t>(payload.mappings_size());
  std::vector<TreePath> paths(count);
  std::vector<std::string> keys(count);
  std::unordered_map<std::string, size_t> first_of;  // key: the first mapping with it
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = payload.mappings(static_cast<int>(i)).filename();
    const EntryPath parsed = ParseEntryName(name, WindowsFileNames);
    if (!parsed.safe || !ToTreePath(parsed.components, paths[i])) Refuse(UnsafeNameMessage, name);
    keys[i] = FoldedName(parsed.Joined());
    first_of.emplace(keys[i], i);
  }
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = payload.mappings(static_cast<int>(i)).filename();
    if (first_of.at(keys[i]) != i) Refuse(SamePathMessage, name);
    // Each folder on the way must not be a file or link of another mapping.
    for (size_t end = keys[i].find('/'); end != std::string::npos; end = keys[i].find('/', end + 1)) {
      const auto found = first_of.find(keys[i].substr(0, end));
      if (found != first_of.end() && !(payload.mappings(static_cast<int>(found->second)).flags() & FolderFlag))
        Refuse(BelowFileMessage, name);
    }
  }
  return paths;
}
