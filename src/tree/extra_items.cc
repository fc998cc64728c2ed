#include "tree/extra_items.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "platform/folder_listing.h"
#include "platform/native_text.h"
#include "platform/system_error.h"
#include "tree/entry_name.h"

namespace {

// The safe names as a tree of components, each node a path that a name is or passes through:
// the memory is one node per component stored, never a copy of each name's prefixes (a name
// of 32,000 components has 32,000 of them).
class NameTree {
 public:
  static constexpr uint32_t Root = 0;

  // Adds the path of `components`, the views kept (they point into the manifest).
  void Add(const std::vector<std::string_view>& components) {
    uint32_t node = Root;
    for (const std::string_view component : components) {
      const auto [child, added] = children_.try_emplace({node, component}, static_cast<uint32_t>(children_.size() + 1));
      node = child->second;
    }
  }

  // The node of `component` in `node`, if some name is or passes through it.
  std::optional<uint32_t> Find(uint32_t node, std::string_view component) const {
    const auto child = children_.find({node, component});
    if (child == children_.end()) return std::nullopt;
    return child->second;
  }

 private:
  struct Key {
    uint32_t parent;
    std::string_view name;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return std::hash<std::string_view>()(key.name) ^ (static_cast<size_t>(key.parent) * 0x9E3779B97F4A7C15ull);
    }
  };
  std::unordered_map<Key, uint32_t, KeyHash> children_;
};

}  // namespace

std::vector<ExtraItem> FindExtraItems(const ContentManifestPayload& payload, const BeneathRoot& root) {
  NameTree names;
  for (const auto& entry : payload.mappings()) {
    const EntryPath name = ParseEntryName(entry.filename(), WindowsFileNames);
    if (name.safe) names.Add(name.components);
  }
  std::vector<ExtraItem> extra;
  // Folders still to search: their path relative to `folder`, native and with '/', and their
  // node. Each is a node on the way to a name, and those pending at once lead to different
  // names, so that their paths together are no longer than the names.
  struct Pending {
    NativePath native_relative;
    std::string relative;
    uint32_t node;
  };
  std::vector<Pending> pending{{NativePath(), std::string(), NameTree::Root}};
  while (!pending.empty()) {
    Pending at = std::move(pending.back());
    pending.pop_back();
    const FolderListing listing = ListFolderBeneath(root, at.native_relative);
    if (listing.error != 0) extra.push_back({at.relative.empty() ? "." : at.relative, SystemErrorText(listing.error)});
    for (const FolderItem& item : listing.items) {
      const std::string name = BytesFromNative(item.name);
      const std::optional<uint32_t> node = names.Find(at.node, name);
      std::string path = (at.relative.empty() ? std::string() : at.relative + "/") + name;
      if (item.kind == PathKind::Folder && node) {
        NativePath inner_relative = at.native_relative;
        AppendPathComponent(inner_relative, item.name);
        pending.push_back({std::move(inner_relative), std::move(path), *node});
      } else if (!node) {
        extra.push_back({std::move(path), std::string()});
      }
    }
  }
  std::sort(extra.begin(), extra.end(), [](const ExtraItem& a, const ExtraItem& b) { return a.name < b.name; });
  return extra;
}
