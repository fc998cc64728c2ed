/*
 * Turns a finished ManifestDiff into text lines or a JSON object. The diff holds only positions
 * and change bits, so both printers look names and flags up in the two manifests, which must be
 * the ones that were compared. Output gathers in a StreamText, paced after each line or list item,
 * and a last Flush ends it. Both printers write the lists of entries first, unless only the
 * summary is wanted, and then the totals; the JSON form puts its depots and entry counts ahead of
 * the lists.
 */
#include "diff/diff_output.h"

#include <nlohmann/json.hpp>

#include <iterator>
#include <string>

#include "cli/json_name.h"
#include "diff/entry_change.h"
#include "manifest/manifest_format.h"
#include "text/counted_text.h"
#include "text/readable_bytes.h"
#include "text/shown_name.h"
#include "text/stream_text.h"

namespace {

using Json = nlohmann::ordered_json;
using FileMapping = ContentManifestPayload_FileMapping;

// `entry` must be a position in this same manifest: `index` and `added` go with NEW, `old_index`
// and `removed` with OLD.
const FileMapping& EntryOf(const DepotManifest& manifest, uint32_t entry) {
  return manifest.payload.mappings(static_cast<int>(entry));
}

// The letters of the bits set in `bits`, in the legend's order, then '?' for any bit above.
std::string FlagLetterGroup(uint32_t bits) {
  std::string letters;
  for (int bit = 0; bit < LetteredFlagBits; ++bit)
    if (bits & (1u << bit)) letters += FlagLetters[bit];
  // However many bits are set above the lettered ones, they give a single '?'.
  if (bits >> LetteredFlagBits) letters += '?';
  return letters;
}

// "flags +SET -CLEARED", an empty group left out.
std::string FlagsWord(uint32_t old_flags, uint32_t new_flags) {
  std::string word = "flags";
  // Bits set on both sides appear in neither group: from 5 to 6, bit 1 is set (6 & ~5 = 2), bit 0
  // is cleared (5 & ~6 = 1), and bit 2 goes unmentioned.
  const std::string set = FlagLetterGroup(new_flags & ~old_flags);
  const std::string cleared = FlagLetterGroup(old_flags & ~new_flags);
  if (!set.empty()) word += " +" + set;
  if (!cleared.empty()) word += " -" + cleared;
  return word;
}

// Joins the words of the bits set in `what`, lowest bit first: 6 gives "content, flags ...".
// ChangeWords is indexed by bit number, so its order must stay that of the ChangeWord values.
std::string Words(const ChangedEntry& entry, const DepotManifest& old_manifest, const DepotManifest& new_manifest) {
  std::string words;
  for (size_t bit = 0; bit < std::size(ChangeWords); ++bit) {
    if (!(entry.what & (1u << bit))) continue;
    if (!words.empty()) words += ", ";
    if ((1u << bit) == FlagsChange)
      words += FlagsWord(EntryOf(old_manifest, entry.old_index).flags(), EntryOf(new_manifest, entry.index).flags());
    else
      words += ChangeWords[bit];
  }
  return words;
}

std::string Bytes(uint64_t bytes) { return Plural(bytes, "byte", "bytes") + " (" + ReadableBytes(bytes) + ")"; }

// Without `words`, as for added and removed entries, the line ends after the name, with no colon.
void AddLine(StreamText& out, char mark, const std::string& name, const std::string& words = {}) {
  out.text += mark;
  out.text += ' ';
  AppendShownName(name, out.text);
  if (!words.empty()) out.text += ": " + words;
  out.text += '\n';
  out.Pace();
}

uint32_t DepotOf(const DepotManifest& manifest) { return manifest.metadata.depot_id(); }

// One element of a JSON list: its bytes, after a comma unless it is the first.
void AddListItem(StreamText& out, bool first, const Json& item) {
  if (!first) out.text += ',';
  out.text += item.dump();
  out.Pace();
}

// The ordered Json keeps keys as inserted, so "index" leads and whatever the caller adds follows
// the name.
Json Named(uint32_t index, const std::string& name) {
  Json item;
  item["index"] = index;
  SetJsonName(item, name);
  return item;
}

}  // namespace

void PrintDiffText(const ManifestDiff& diff, const DepotManifest& old_manifest, const DepotManifest& new_manifest,
                   bool summary_only, std::FILE* stream) {
  StreamText out(stream);
  if (!summary_only) {
    // Added and changed entries are both in NEW's order: the two lists merged.
    auto added = diff.added.begin();
    auto changed = diff.changed.begin();
    while (added != diff.added.end() || changed != diff.changed.end()) {
      // The end of `changed` is tested before its index is read; once it is reached, the loop's
      // condition guarantees an added entry. With `added` at 2 and 7 and `changed` at 4, the lines
      // come out as 2, 4, 7.
      if (changed == diff.changed.end() || (added != diff.added.end() && *added < changed->index)) {
        AddLine(out, '+', EntryOf(new_manifest, *added++).filename());
      } else {
        AddLine(out, '~', EntryOf(new_manifest, changed->index).filename(),
                Words(*changed, old_manifest, new_manifest));
        ++changed;
      }
    }
    // These positions count in OLD, so they cannot be merged into NEW's order and follow as a list
    // of their own.
    for (const uint32_t entry : diff.removed) AddLine(out, '-', EntryOf(old_manifest, entry).filename());
  }

  std::string& text = out.text;
  if (DepotOf(old_manifest) != DepotOf(new_manifest))
    text += "note: OLD is depot " + std::to_string(DepotOf(old_manifest)) + ", NEW is depot " +
            std::to_string(DepotOf(new_manifest)) + "\n";
  text += Plural(diff.old_entries, "entry", "entries") + " in OLD, " + std::to_string(diff.new_entries) +
          " in NEW: " + std::to_string(diff.added.size()) + " added, " + std::to_string(diff.removed.size()) +
          " removed, " + std::to_string(diff.changed.size()) + " changed, " + std::to_string(diff.unchanged) +
          " unchanged\n";
  const ChunkCost& chunks = diff.chunks;
  text += "update: " + Plural(chunks.fetch, "chunk", "chunks") + " to fetch, " + Bytes(chunks.fetch_bytes) + ", " +
          Bytes(chunks.fetch_bytes_compressed) + " compressed; " + Plural(chunks.reused, "chunk", "chunks") +
          " reused\n";
  if (diff.names_encrypted) {
    // The diff says only that at least one side is encrypted; the metadata tells which. When OLD
    // is not, it must be NEW, so the last case below needs no test.
    const bool in_old = old_manifest.metadata.filenames_encrypted();
    const bool in_new = new_manifest.metadata.filenames_encrypted();
    text += std::string("names are stored encrypted in ") + (in_old && in_new ? "OLD and NEW" : in_old ? "OLD" : "NEW") +
            ": matched and shown as stored\n";
  }
  out.Flush();
}

// The outer object is put together by hand so that the lists can go out item by item; only small
// pieces are built as Json values and dumped, without line breaks, which keeps the whole on one
// line.
void PrintDiffJson(const ManifestDiff& diff, const DepotManifest& old_manifest, const DepotManifest& new_manifest,
                   bool summary_only, std::FILE* stream) {
  StreamText out(stream);
  out.text += "{\"depots\":";
  // The library reads a braced list of pairs that each start with a string as an object, not as an
  // array of arrays.
  out.text += Json{{"old", DepotOf(old_manifest)}, {"new", DepotOf(new_manifest)}}.dump();
  out.text += ",\"entries\":";
  out.text += Json{{"old", diff.old_entries}, {"new", diff.new_entries}, {"unchanged", diff.unchanged}}.dump();
  // With `summary_only` the three keys are absent, not empty lists; a list without entries is
  // written as [].
  if (!summary_only) {
    out.text += ",\"added\":[";
    bool first = true;
    for (const uint32_t entry : diff.added) {
      AddListItem(out, first, Named(entry, EntryOf(new_manifest, entry).filename()));
      first = false;
    }
    out.text += "],\"removed\":[";
    // Left false by the list before, `first` would put a comma ahead of this list's first item.
    first = true;
    for (const uint32_t entry : diff.removed) {
      AddListItem(out, first, Named(entry, EntryOf(old_manifest, entry).filename()));
      first = false;
    }
    out.text += "],\"changed\":[";
    first = true;
    for (const ChangedEntry& entry : diff.changed) {
      Json item = Named(entry.index, EntryOf(new_manifest, entry.index).filename());
      Json words = Json::array();
      for (size_t bit = 0; bit < std::size(ChangeWords); ++bit)
        if (entry.what & (1u << bit)) words.push_back(ChangeWords[bit]);
      item["what"] = std::move(words);
      // The word in "what" stays a plain "flags"; the values go under a key of their own, present
      // only when they differ. They are the full numbers, so bits without a letter can be told
      // apart here.
      if (entry.what & FlagsChange) {
        item["flags"] = {{"old", EntryOf(old_manifest, entry.old_index).flags()},
                         {"new", EntryOf(new_manifest, entry.index).flags()}};
      }
      AddListItem(out, first, item);
      first = false;
    }
    out.text += ']';
  }
  // The leading comma fits after the closing bracket of the lists as well as after the entry
  // counts when the lists are left out.
  out.text += ",\"chunks\":";
  out.text += Json{{"fetch", diff.chunks.fetch},
                   {"fetch_bytes", diff.chunks.fetch_bytes},
                   {"fetch_bytes_compressed", diff.chunks.fetch_bytes_compressed},
                   {"reused", diff.chunks.reused}}
                  .dump();
  out.text += ",\"names_encrypted\":";
  out.text += diff.names_encrypted ? "true" : "false";
  out.text += "}\n";
  out.Flush();
}
