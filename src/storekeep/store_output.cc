/*
 * Turns the results of a store's check, statistics and prune into strings, as lines of text or as
 * JSON, and writes nothing itself. The text functions pass names through AppendShownName, and
 * sizes mostly through Bytes, while the JSON ones keep plain numbers and build an ordered_json,
 * whose members come out in the order they are assigned. No state is kept between calls. A prune's
 * JSON comes in pieces, RemovalJson for one removal and PruneSummaryJson for the closing members,
 * which the caller joins.
 */
#include "storekeep/store_output.h"

#include <nlohmann/json.hpp>

#include "cli/json_name.h"
#include "text/readable_bytes.h"
#include "text/shown_name.h"

namespace {

using Json = nlohmann::ordered_json;

// Both the text and the JSON use these words, so changing one changes both outputs. The empty
// string is reached only by a value that is none of the named kinds.
const char* KindWord(FindingKind kind) {
  switch (kind) {
    case FindingKind::Damaged: return "damaged";
    case FindingKind::Misplaced: return "misplaced";
    case FindingKind::Stray: return "stray";
    case FindingKind::Staged: return "staged";
    case FindingKind::Unreadable: return "unreadable";
    case FindingKind::Missing: return "missing";
  }
  return "";
}

// Keeps the exact count beside the rounded one: 1536 gives "1536 bytes (1.5 KiB)".
std::string Bytes(uint64_t bytes) { return std::to_string(bytes) + " bytes (" + ReadableBytes(bytes) + ")"; }

}  // namespace

// Integer division drops the remainder, so 3599 gives "59 min", 7199 gives "1 h" and 90000 gives
// "1 d". Anything below 60, a negative age included, is printed as seconds.
std::string ReadableAge(int64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min";
  if (seconds < 86400) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " d";
}

std::string CheckText(const CheckResult& result) {
  std::string text;
  // Indexed by the numeric value of the kind, so a new FindingKind needs a slot here as well as a
  // word in KindWord.
  size_t counts[6] = {};
  for (const Finding& finding : result.findings) {
    ++counts[static_cast<int>(finding.kind)];
    // A name with a line break in it is appended in quotes with the break escaped, so it cannot
    // split the line.
    AppendShownName(finding.name, text);
    text += ": ";
    text += KindWord(finding.kind);
    switch (finding.kind) {
      case FindingKind::Staged: text += ", " + ReadableAge(finding.age_seconds) + " old"; break;
      // For a missing chunk, detail holds the manifest and file the file in it that needs the
      // chunk, giving "NAME: missing: needed by MANIFEST for FILE".
      case FindingKind::Missing:
        text += ": needed by ";
        AppendShownName(finding.detail, text);
        text += " for ";
        AppendShownName(finding.file, text);
        break;
      default:
        if (!finding.detail.empty()) text += ": " + finding.detail;
    }
    text += '\n';
  }
  const CheckTotals& totals = result.totals;
  text += std::to_string(totals.files) + " chunk files checked: " + std::to_string(totals.intact) + " intact, " +
          Bytes(totals.disk_bytes) + " decoding to " + Bytes(totals.decoded_bytes);
  // Missing is left out of this list because its count belongs to the clause about listed chunks
  // below. The other five appear even when their count is 0.
  for (const FindingKind kind : {FindingKind::Damaged, FindingKind::Misplaced, FindingKind::Stray,
                                 FindingKind::Unreadable, FindingKind::Staged})
    text += std::string(", ") + std::to_string(counts[static_cast<int>(kind)]) + " " + KindWord(kind);
  // With no chunks listed there is nothing that could be missing, and the line ends after the
  // counts above.
  if (totals.listed > 0)
    text += "; " + std::to_string(totals.listed) + " chunks listed, " +
            std::to_string(counts[static_cast<int>(FindingKind::Missing)]) + " missing";
  text += '\n';
  return text;
}

std::string CheckJson(const CheckResult& result) {
  Json document;
  // Made an array explicitly, so that a result without findings prints [] and not null.
  Json findings = Json::array();
  for (const Finding& finding : result.findings) {
    Json item;
    SetJsonName(item, finding.name);
    item["finding"] = KindWord(finding.kind);
    // Separate from the chain below, so a staged item can carry both its age and a detail; the
    // text form shows only the age.
    if (finding.kind == FindingKind::Staged) item["age_seconds"] = finding.age_seconds;
    if (finding.kind == FindingKind::Missing) {
      item["manifest"] = finding.detail;
      // SetJsonName writes a whole member, key included. It fills this scratch object so that the
      // value alone can be stored under "file"; begin() relies on it having added a member.
      Json file;
      SetJsonName(file, finding.file);
      item["file"] = file.begin().value();
    } else if (!finding.detail.empty()) {
      item["detail"] = finding.detail;
    }
    findings.push_back(std::move(item));
  }
  const CheckTotals& totals = result.totals;
  document["findings"] = std::move(findings);
  document["chunk_files"] = totals.files;
  document["intact"] = totals.intact;
  document["bytes_on_disk"] = totals.disk_bytes;
  document["bytes_decoded"] = totals.decoded_bytes;
  document["listed"] = totals.listed;
  document["problems"] = totals.problems;
  return document.dump(2) + "\n";
}

// One line for the whole store, then one for each manifest in the order of stats.manifests.
// Without manifests only the first line is returned.
std::string StatsText(const StoreStats& stats) {
  std::string text = "store: " + std::to_string(stats.chunks) + " chunks, " + Bytes(stats.disk_bytes) +
                     " on disk, decoding to " + Bytes(stats.decoded_bytes) + "\n";
  for (const ManifestShare& share : stats.manifests) {
    AppendShownName(share.path, text);
    text += ": " + std::to_string(share.chunks) + " chunks, " + Bytes(share.bytes) + "; " +
            std::to_string(share.shared) + " shared with the others; " + std::to_string(share.own_chunks) +
            " its own in the store, " + Bytes(share.own_disk_bytes) + " on disk\n";
  }
  return text;
}

std::string StatsJson(const StoreStats& stats) {
  Json document;
  document["chunks"] = stats.chunks;
  document["bytes_on_disk"] = stats.disk_bytes;
  document["bytes_decoded"] = stats.decoded_bytes;
  // As an explicit array it prints [] when no manifests were given. Each braced list pushed below
  // consists of pairs that start with a string, which the library turns into one object.
  Json manifests = Json::array();
  for (const ManifestShare& share : stats.manifests)
    manifests.push_back({{"manifest", share.path},
                         {"chunks", share.chunks},
                         {"bytes", share.bytes},
                         {"shared", share.shared},
                         {"own_chunks", share.own_chunks},
                         {"own_bytes_on_disk", share.own_disk_bytes}});
  document["manifests"] = std::move(manifests);
  return document.dump(2) + "\n";
}

// Adds no heading or total, so the results for successive batches can simply be written one after
// another; an empty batch gives an empty string. The size is a bare byte count.
std::string RemovalsText(const std::vector<Removal>& removals) {
  std::string text;
  for (const Removal& removal : removals) {
    text += "- ";
    AppendShownName(removal.name, text);
    text += ' ';
    text += std::to_string(removal.size);
    text += '\n';
  }
  return text;
}

// Dumped without indentation, on one line and with no comma or line break after it: separating the
// items of the list is left to the caller.
std::string RemovalJson(const Removal& removal) {
  Json item;
  SetJsonName(item, removal.name);
  item["size"] = removal.size;
  return item.dump();
}

// A dry run changes only the verb; the totals are printed the same way in both cases.
std::string PruneSummaryText(const PruneTotals& totals, bool dry_run) {
  return std::string(dry_run ? "would remove " : "removed ") + std::to_string(totals.removed_files) + " files, " +
         Bytes(totals.removed_bytes) + "; kept " + std::to_string(totals.kept_files) + " chunk files, " +
         Bytes(totals.kept_bytes) + "\n";
}

std::string PruneSummaryJson(const PruneTotals& totals, bool dry_run) {
  Json document;
  document["dry_run"] = dry_run;
  document["removed_files"] = totals.removed_files;
  document["removed_bytes"] = totals.removed_bytes;
  document["kept_files"] = totals.kept_files;
  document["kept_bytes"] = totals.kept_bytes;
  // With an indent of 2 the dump starts with a brace and a line break and ends with a line break
  // and a brace. Skipping 2 characters and taking 4 off the length removes both pairs: a dump of
  // 12 characters keeps the 8 from position 2. This needs at least one member, since an empty
  // object dumps as {} with no line breaks. The result keeps its indentation and has no final line
  // break.
  const std::string text = document.dump(2);
  // The members without the braces, to follow the list in one object.
  return text.substr(2, text.size() - 4);
}
