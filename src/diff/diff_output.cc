#include "diff/diff_output.h"

#include <nlohmann/json.hpp>

#include <iterator>

#include "cli/json_name.h"
#include "diff/entry_change.h"
#include "text/readable_bytes.h"
#include "text/utf8.h"

namespace {

using Json = nlohmann::ordered_json;

const std::string& NameOf(const DepotManifest& manifest, uint32_t entry) {
  return manifest.payload.mappings(static_cast<int>(entry)).filename();
}

std::string Words(uint8_t what, const char* separator) {
  std::string words;
  for (size_t bit = 0; bit < std::size(ChangeWords); ++bit) {
    if (!(what & (1u << bit))) continue;
    if (!words.empty()) words += separator;
    words += ChangeWords[bit];
  }
  return words;
}

std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Bytes(uint64_t bytes) { return Plural(bytes, "byte", "bytes") + " (" + ReadableBytes(bytes) + ")"; }

void AddLine(std::string& text, char mark, const std::string& name, const std::string& words = {}) {
  text += mark;
  text += ' ';
  text += PrintableText(name);
  if (!words.empty()) text += ": " + words;
  text += '\n';
}

}  // namespace

std::string DiffText(const ManifestDiff& diff, const DepotManifest& old_manifest, const DepotManifest& new_manifest) {
  std::string text;
  // Added and changed entries are both in NEW's order: the two lists merged.
  auto added = diff.added.begin();
  auto changed = diff.changed.begin();
  while (added != diff.added.end() || changed != diff.changed.end()) {
    if (changed == diff.changed.end() || (added != diff.added.end() && *added < changed->index)) {
      AddLine(text, '+', NameOf(new_manifest, *added++));
    } else {
      AddLine(text, '~', NameOf(new_manifest, changed->index), Words(changed->what, ", "));
      ++changed;
    }
  }
  for (const uint32_t entry : diff.removed) AddLine(text, '-', NameOf(old_manifest, entry));

  text += Plural(diff.old_entries, "entry", "entries") + " in OLD, " + std::to_string(diff.new_entries) +
          " in NEW: " + std::to_string(diff.added.size()) + " added, " + std::to_string(diff.removed.size()) +
          " removed, " + std::to_string(diff.changed.size()) + " changed, " + std::to_string(diff.unchanged) +
          " unchanged\n";
  const ChunkCost& chunks = diff.chunks;
  text += "update: " + Plural(chunks.fetch, "chunk", "chunks") + " to fetch, " + Bytes(chunks.fetch_bytes) + ", " +
          Bytes(chunks.fetch_bytes_compressed) + " compressed; " + Plural(chunks.reused, "chunk", "chunks") +
          " reused\n";
  if (diff.names_encrypted) {
    const bool in_old = old_manifest.metadata.filenames_encrypted();
    const bool in_new = new_manifest.metadata.filenames_encrypted();
    text += std::string("names are stored encrypted in ") + (in_old && in_new ? "OLD and NEW" : in_old ? "OLD" : "NEW") +
            ": matched and shown as stored\n";
  }
  return text;
}

std::string DiffJson(const ManifestDiff& diff, const DepotManifest& old_manifest, const DepotManifest& new_manifest) {
  auto named = [](uint32_t index, const std::string& name) {
    Json item;
    item["index"] = index;
    SetJsonName(item, name);
    return item;
  };
  Json added = Json::array(), removed = Json::array(), changed = Json::array();
  for (const uint32_t entry : diff.added) added.push_back(named(entry, NameOf(new_manifest, entry)));
  for (const uint32_t entry : diff.removed) removed.push_back(named(entry, NameOf(old_manifest, entry)));
  for (const ChangedEntry& entry : diff.changed) {
    Json item = named(entry.index, NameOf(new_manifest, entry.index));
    Json words = Json::array();
    for (size_t bit = 0; bit < std::size(ChangeWords); ++bit)
      if (entry.what & (1u << bit)) words.push_back(ChangeWords[bit]);
    item["what"] = std::move(words);
    if (entry.what & FlagsChange) {
      item["flags"] = {{"old", old_manifest.payload.mappings(static_cast<int>(entry.old_index)).flags()},
                       {"new", new_manifest.payload.mappings(static_cast<int>(entry.index)).flags()}};
    }
    changed.push_back(std::move(item));
  }
  Json document;
  document["entries"] = {{"old", diff.old_entries}, {"new", diff.new_entries}, {"unchanged", diff.unchanged}};
  document["added"] = std::move(added);
  document["removed"] = std::move(removed);
  document["changed"] = std::move(changed);
  document["chunks"] = {{"fetch", diff.chunks.fetch},
                        {"fetch_bytes", diff.chunks.fetch_bytes},
                        {"fetch_bytes_compressed", diff.chunks.fetch_bytes_compressed},
                        {"reused", diff.chunks.reused}};
  document["names_encrypted"] = diff.names_encrypted;
  return document.dump() + '\n';
}
