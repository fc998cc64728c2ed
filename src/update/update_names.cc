#include "update/update_names.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "manifest/manifest_format.h"
#include "messages/messages.h"
#include "pipeline/parallel.h"
#include "platform/native_text.h"
#include "text/shown_name.h"
#include "tree/entry_name.h"

namespace {

// The names of this many mappings are parsed by one task.
constexpr size_t NamesPerTask = 1024;

// The keys of the mappings are kept in this many tables, by their hash, each filled by a task.
constexpr size_t KeyTables = 64;

[[noreturn]] void Refuse(const char* why, const std::string& name) {
  throw std::runtime_error(std::string(why) + ": " + ShownName(name));
}

bool IsStagingFolder(std::string_view top) {
  if (NamesAreTheirKeys) return top == StagingFolderName;
  return FoldedName(std::string(top)) == FoldedName(StagingFolderName);
}

}  // namespace

bool ToTreePath(const std::vector<std::string_view>& components, TreePath& path) {
  if (components.empty() || IsStagingFolder(components.front())) return false;
  path.clear();
  path.reserve(components.size());
  for (const std::string_view component : components) path.push_back(NativeFromBytes(component));
  return true;
}

TreePath EntryTreePath(const ContentManifestPayload_FileMapping& entry) {
  const EntryPath parsed = ParseEntryName(entry.filename(), WindowsFileNames);
  TreePath path;
  if (!parsed.safe || !ToTreePath(parsed.components, path)) Refuse(UnsafeNameMessage, entry.filename());
  return path;
}

void CheckEntryNames(const ContentManifestPayload& payload) {
  const auto count = static_cast<size_t>(payload.mappings_size());
  // Each mapping's key: its name itself where the name is its key ('/' between components,
  // no trailing separator, names not folded), else its folded form, kept in its task's text.
  std::vector<std::string_view> keys(count);
  std::vector<size_t> hashes(count);
  const size_t tasks = (count + NamesPerTask - 1) / NamesPerTask;
  std::vector<std::string> folded(tasks);
  // Each name parsed on its own, in blocks on many threads; the first unsafe one refused.
  const unsigned threads = ThreadsFor(count, 4 * NamesPerTask, UINT_MAX);
  ParallelFor(threads, tasks, [&](size_t task) {
    const size_t begin = task * NamesPerTask, end = std::min(count, (task + 1) * NamesPerTask);
    std::string& text = folded[task];
    std::vector<std::pair<size_t, size_t>> spans;  // of the keys kept in `text`: mapping, end
    for (size_t i = begin; i < end; ++i) {
      const std::string& name = payload.mappings(static_cast<int>(i)).filename();
      const EntryPath parsed = ParseEntryName(name, WindowsFileNames);
      if (!parsed.safe || IsStagingFolder(parsed.components.front())) Refuse(UnsafeNameMessage, name);
      if (NamesAreTheirKeys && name.find('\\') == std::string::npos && name.back() != '/') {
        keys[i] = name;
        continue;
      }
      text += FoldedName(parsed.Joined());
      spans.emplace_back(i, text.size());
    }
    // The text is whole now: its keys can be viewed.
    size_t start = 0;
    for (const auto& [i, stop] : spans) {
      keys[i] = std::string_view(text).substr(start, stop - start);
      start = stop;
    }
    for (size_t i = begin; i < end; ++i) hashes[i] = std::hash<std::string_view>{}(keys[i]);
  });
  // Every key with the first mapping that has it, in open-addressed tables split by the
  // key's hash, each filled by a task in stored order, so that a table holds the first
  // mapping of each of its keys. A slot holds a mapping's index + 1, or 0.
  // On one thread, one table.
  const size_t tables = threads == 1 ? 1 : KeyTables;
  std::vector<std::vector<uint32_t>> first_of(tables);
  const auto slot_of = [tables](size_t hash, size_t mask) { return (hash / tables) & mask; };
  ParallelFor(threads, tables, [&](size_t table) {
    std::vector<uint32_t> members;
    for (size_t i = 0; i < count; ++i)
      if (hashes[i] % tables == table) members.push_back(static_cast<uint32_t>(i));
    size_t size = 16;
    while (size < 2 * members.size()) size *= 2;
    std::vector<uint32_t>& slots = first_of[table];
    slots.assign(size, 0);
    for (const uint32_t i : members) {
      for (size_t slot = slot_of(hashes[i], size - 1);; slot = (slot + 1) & (size - 1)) {
        const uint32_t held = slots[slot];
        if (held == 0) {
          slots[slot] = i + 1;
          break;
        }
        if (hashes[held - 1] == hashes[i] && keys[held - 1] == keys[i]) break;
      }
    }
  });
  const auto first_with = [&](std::string_view key, size_t hash) -> const uint32_t* {
    const std::vector<uint32_t>& slots = first_of[hash % tables];
    const size_t mask = slots.size() - 1;
    for (size_t slot = slot_of(hash, mask);; slot = (slot + 1) & mask) {
      const uint32_t& held = slots[slot];
      if (held == 0) return nullptr;
      if (hashes[held - 1] == hash && keys[held - 1] == key) return &held;
    }
  };
  // Each mapping checked against the others, in blocks on many threads; the tables are only
  // read now. The first mapping at fault is refused, as one pass in stored order would.
  ParallelFor(threads, tasks, [&](size_t task) {
    const size_t end = std::min(count, (task + 1) * NamesPerTask);
    for (size_t i = task * NamesPerTask; i < end; ++i) {
      const std::string& name = payload.mappings(static_cast<int>(i)).filename();
      if (*first_with(keys[i], hashes[i]) != i + 1) Refuse(SamePathMessage, name);
      // Each folder on the way must not be a file or link of another mapping.
      const std::string_view key = keys[i];
      for (size_t end_of = key.find('/'); end_of != std::string_view::npos; end_of = key.find('/', end_of + 1)) {
        const std::string_view folder = key.substr(0, end_of);
        const uint32_t* found = first_with(folder, std::hash<std::string_view>{}(folder));
        if (found != nullptr && !(payload.mappings(static_cast<int>(*found - 1)).flags() & FolderFlag))
          Refuse(BelowFileMessage, name);
      }
    }
  });
}
