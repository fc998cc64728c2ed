#include "update/update_names.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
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
  // no trailing separator, names not folded), else its folded form, kept by its task.
  std::vector<std::string_view> keys(count);
  std::vector<size_t> hashes(count);
  const size_t tasks = (count + NamesPerTask - 1) / NamesPerTask;
  std::vector<std::deque<std::string>> folded(tasks);
  // Every key with the first mapping that has it, in one open-addressed table that the tasks
  // fill at once: a slot holds a mapping's index + 1, or 0, and a slot of a key that a later
  // task claimed first is taken over by the earlier mapping, so that the table ends the same
  // whatever the order of the tasks. A key and its hash are written before its slot, which
  // publishes them to the tasks that meet it there.
  size_t size = 16;
  while (size < 2 * count) size *= 2;
  const size_t mask = size - 1;
  std::vector<std::atomic<uint32_t>> slots(size);
  const auto claim = [&](size_t i) {
    const auto mine = static_cast<uint32_t>(i + 1);
    for (size_t slot = hashes[i] & mask;;) {
      uint32_t held = slots[slot].load(std::memory_order_acquire);
      if (held == 0) {
        if (slots[slot].compare_exchange_weak(held, mine, std::memory_order_acq_rel)) return;
        continue;  // taken meanwhile: looked at again
      }
      if (hashes[held - 1] == hashes[i] && keys[held - 1] == keys[i]) {
        while (held > mine && !slots[slot].compare_exchange_weak(held, mine, std::memory_order_acq_rel)) {
        }
        return;
      }
      slot = (slot + 1) & mask;
    }
  };
  // Each name parsed on its own and its key claimed, in blocks on many threads; the first
  // unsafe one refused.
  // A name takes tens of nanoseconds, a thread's start tens of microseconds: a thread pays
  // for itself from many names.
  const unsigned threads = ThreadsFor(count, 16 * NamesPerTask, UINT_MAX);
  ParallelFor(threads, tasks, [&](size_t task) {
    const size_t end = std::min(count, (task + 1) * NamesPerTask);
    EntryPath parsed;
    for (size_t i = task * NamesPerTask; i < end; ++i) {
      const std::string& name = payload.mappings(static_cast<int>(i)).filename();
      ParseEntryName(name, WindowsFileNames, parsed);
      if (!parsed.safe || IsStagingFolder(parsed.components.front())) Refuse(UnsafeNameMessage, name);
      if (NamesAreTheirKeys && name.find('\\') == std::string::npos && name.back() != '/')
        keys[i] = name;
      else
        keys[i] = folded[task].emplace_back(FoldedName(parsed.Joined()));
      hashes[i] = std::hash<std::string_view>{}(keys[i]);
      claim(i);
    }
  });
  const auto first_with = [&](std::string_view key, size_t hash) -> uint32_t {
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const uint32_t held = slots[slot].load(std::memory_order_relaxed);
      if (held == 0 || (hashes[held - 1] == hash && keys[held - 1] == key)) return held;
    }
  };
  // Each mapping checked against the others, in blocks on many threads; the table is only
  // read now. The first mapping at fault is refused, as one pass in stored order would.
  ParallelFor(threads, tasks, [&](size_t task) {
    const size_t end = std::min(count, (task + 1) * NamesPerTask);
    std::string_view checked;  // the folder whose way the last mapping checked: the same for the next in it
    for (size_t i = task * NamesPerTask; i < end; ++i) {
      const std::string_view key = keys[i];
      // The first mapping with this key is this one: its own slot, or an earlier one's.
      for (size_t slot = hashes[i] & mask;; slot = (slot + 1) & mask) {
        const uint32_t held = slots[slot].load(std::memory_order_relaxed);
        if (held == i + 1 || held == 0) break;  // none is empty before its own, which it claimed
        if (hashes[held - 1] == hashes[i] && keys[held - 1] == key)
          Refuse(SamePathMessage, payload.mappings(static_cast<int>(i)).filename());
      }
      // Each folder on the way must not be a file or link of another mapping.
      const size_t last = key.rfind('/');
      if (last == std::string_view::npos || key.substr(0, last) == checked) continue;
      for (size_t end_of = key.find('/'); end_of != std::string_view::npos; end_of = key.find('/', end_of + 1)) {
        const std::string_view folder = key.substr(0, end_of);
        const uint32_t found = first_with(folder, std::hash<std::string_view>{}(folder));
        if (found != 0 && !(payload.mappings(static_cast<int>(found - 1)).flags() & FolderFlag))
          Refuse(BelowFileMessage, payload.mappings(static_cast<int>(i)).filename());
      }
      checked = key.substr(0, last);
    }
  });
}
