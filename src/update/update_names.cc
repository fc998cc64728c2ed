#include "update/update_names.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "manifest/manifest_format.h"
#include "messages/messages.h"
#include "pipeline/parallel.h"
#include "platform/native_text.h"
#include "text/shown_name.h"
#include "tree/entry_name.h"

namespace {

// The names of this many mappings are parsed by one task.
constexpr size_t NamesPerTask = 1024;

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
  // Each name parsed on its own, in blocks on many threads; the first unsafe one refused.
  const size_t tasks = (count + NamesPerTask - 1) / NamesPerTask;
  ParallelFor(ThreadsFor(count, 4 * NamesPerTask, UINT_MAX), tasks, [&](size_t task) {
    const size_t end = std::min(count, (task + 1) * NamesPerTask);
    for (size_t i = task * NamesPerTask; i < end; ++i) {
      const std::string& name = payload.mappings(static_cast<int>(i)).filename();
      const EntryPath parsed = ParseEntryName(name, WindowsFileNames);
      if (!parsed.safe || !ToTreePath(parsed.components, paths[i])) Refuse(UnsafeNameMessage, name);
      keys[i] = FoldedName(parsed.Joined());
    }
  });
  std::unordered_map<std::string_view, size_t> first_of;  // key: the first mapping with it
  first_of.reserve(count);
  for (size_t i = 0; i < count; ++i) first_of.emplace(keys[i], i);
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = payload.mappings(static_cast<int>(i)).filename();
    if (first_of.at(keys[i]) != i) Refuse(SamePathMessage, name);
    // Each folder on the way must not be a file or link of another mapping.
    const std::string_view key = keys[i];
    for (size_t end = key.find('/'); end != std::string_view::npos; end = key.find('/', end + 1)) {
      const auto found = first_of.find(key.substr(0, end));
      if (found != first_of.end() && !(payload.mappings(static_cast<int>(found->second)).flags() & FolderFlag))
        Refuse(BelowFileMessage, name);
    }
  }
  return paths;
}
