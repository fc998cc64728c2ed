/*
 * Turns the finished result of an update run into what the user sees, either as text lines with a
 * closing summary or as one JSON object. Both printers first send the same warnings to the error
 * stream, then write the result to the output stream. Entries in the result carry only an index,
 * so their names are looked up in the payload, which must be the one the run worked from. The
 * result is only read here, and small helpers turn its enum values into the words each form uses.
 */
#include "update/update_output.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

#include "cli/json_name.h"
#include "messages/messages.h"
#include "text/counted_text.h"
#include "text/shown_name.h"
#include "text/stream_text.h"
#include "text/utf8.h"

namespace {

using Json = nlohmann::ordered_json;
using Mapping = ContentManifestPayload_FileMapping;

// The words are values of "reason" in the JSON, so programs that read it depend on their spelling.
const char* ReasonWord(FailureReason reason) {
  switch (reason) {
    case FailureReason::Needs: return "needs";
    case FailureReason::CannotBuild: return "cannot_build";
    case FailureReason::Unreadable: return "unreadable";
    case FailureReason::Error: return "error";
  }
  // Reached only by a value outside the enumerators. With no default above, a compiler can warn
  // when a new reason is given no word.
  return "";
}

// What a text line says of a failure, after the name.
std::string Describe(const EntryFailure& failure) {
  switch (failure.reason) {
    case FailureReason::Needs: {
      return "needs " + Plural(failure.chunks.size(), "chunk", "chunks") + " found nowhere" +
             OffsetsText(failure.chunks);
    }
    case FailureReason::CannotBuild: return "cannot build: " + failure.error;
    case FailureReason::Unreadable: return "unreadable: " + failure.error;
    case FailureReason::Error: return failure.error;
  }
  return "";
}

// Written by length, so a zero byte inside the line does not cut it short.
void PrintLine(const std::string& line, std::FILE* out) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

// Besides bad store files, this reports the items that --delete kept and the number of entries
// held back. Both forms call it before any output and whatever summary_only says.
void WarnBadStoreFiles(const UpdateResult& result, std::FILE* err) {
  for (const std::string& path : result.bad_store_files)
    PrintLine("manifest-update: store file " + ShownName(path) + " does not hold its chunk intact: passed over", err);
  for (const KeptItem& kept : result.kept)
    PrintLine("manifest-update: --delete keeps " + ShownName(kept.name) + ": this run's " + kept.what +
                  KeptInputMessage,
              err);
  if (result.held_back != 0)
    PrintLine("manifest-update: " + Plural(result.held_back, "entry", "entries") + " ready" + HeldBackMessage, err);
}

// A removed item's kind, as the text says it ("a file") and as JSON gives it ("file").
const char* KindText(PathKind kind) {
  switch (kind) {
    case PathKind::File: return "a file";
    case PathKind::Folder: return "a folder";
    case PathKind::Link: return "a link";
    default: return "a special file";
  }
}

// Differs from KindText beyond the article: a kind that is no file, folder or link is "other" here
// and "a special file" there.
const char* KindWord(PathKind kind) {
  switch (kind) {
    case PathKind::File: return "file";
    case PathKind::Folder: return "folder";
    case PathKind::Link: return "link";
    default: return "other";
  }
}

// The index must be below the payload's mapping count. The reference points into the payload, so
// it lasts only while the payload does.
const std::string& NameOf(const ContentManifestPayload& payload, size_t index) {
  return payload.mappings(static_cast<int>(index)).filename();
}

}  // namespace

void PrintUpdateText(const UpdateResult& result, const ContentManifestPayload& payload, bool summary_only,
                     std::FILE* out, std::FILE* err) {
  WarnBadStoreFiles(result, err);
  if (!summary_only) {
    // Made and failed entries in stored order, merged as they are printed (each list is in
    // the stored order of its entries); before each, what went to make room for it.
    const auto& removed = result.removed;
    const auto& made = result.made;
    const auto& failures = result.failures;
    size_t r = 0, m = 0, f = 0;
    while (r < removed.size() || m < made.size() || f < failures.size()) {
      // Each round takes the smallest index at the heads of the three lists and prints all that
      // carries it. With removed {5}, made {2, 5} and failures {3}, the rounds are 2, 3 and 5, and
      // the last prints the removal before the made entry. The smallest index comes from one of
      // the heads, so every round advances at least one list and the loop ends.
      size_t index = SIZE_MAX;
      if (r < removed.size()) index = std::min(index, removed[r].index);
      // The template argument is spelled out because this index is 32 bits wide and the other two
      // are size_t, which std::min cannot deduce together.
      if (m < made.size()) index = std::min<size_t>(index, made[m].index);
      if (f < failures.size()) index = std::min(index, failures[f].index);
      // A loop rather than a single test, since one entry may have had several items removed on
      // its behalf.
      for (; r < removed.size() && removed[r].index == index; ++r)
        PrintLine("- " + ShownName(removed[r].name) + ": " + KindText(removed[r].kind) + ", replaced by " +
                      KindText(removed[r].replaced_by),
                  out);
      // A mode change counts as a replacement even when replaced is false: mode alone gives "~
      // NAME: mode", neither flag gives "+ NAME".
      for (; m < made.size() && made[m].index == index; ++m)
        PrintLine((made[m].replaced || made[m].mode ? "~ " : "+ ") + ShownName(NameOf(payload, made[m].index)) +
                      (made[m].mode ? ": mode" : ""),
                  out);
      for (; f < failures.size() && failures[f].index == index; ++f)
        PrintLine("! " + ShownName(NameOf(payload, failures[f].index)) + ": " + Describe(failures[f]), out);
    }
    for (const std::string& name : result.deleted) PrintLine("- " + ShownName(name), out);
  }
  // Summed in 64 bits, as each size has 32 and two chunks of 3 GiB would already overflow that.
  uint64_t fetch_bytes = 0;
  for (const NeededChunk& chunk : result.fetch) fetch_bytes += chunk.cb_original;
  PrintLine(Plural(result.entries, "entry", "entries") + ": " + std::to_string(result.made.size()) + " made, " +
                std::to_string(result.unchanged) + " unchanged, " + std::to_string(result.failures.size()) +
                " failed; " + std::to_string(result.bytes_written) + " bytes written, " +
                std::to_string(result.bytes_from_folder) + " from FOLDER, " + std::to_string(result.bytes_from_store) +
                " from stores; " + Plural(result.fetch.size(), "chunk", "chunks") + " needed (" +
                std::to_string(fetch_bytes) + " bytes)",
            out);
}

void PrintUpdateJson(const UpdateResult& result, const ContentManifestPayload& payload, bool summary_only,
                     std::FILE* out, std::FILE* err) {
  WarnBadStoreFiles(result, err);
  // The system's texts of errors may come in another code page on Windows: such bytes
  // become U+FFFD rather than broken JSON.
  const auto text = [](const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); };
  // One object, written in pieces as its long lists are made.
  StreamText stream(out);
  // A reference to the stream's own buffer, so whatever is appended here is what Pace and Flush
  // work on.
  std::string& piece = stream.text;
  // Starts with a comma, so a member must already stand in the object. Two items give ,"key":[a,b]
  // and an empty list gives ,"key":[]. The key is not escaped and must be a plain word.
  const auto list = [&](const char* key, const auto& items, const auto& item_json) {
    piece += std::string(",\"") + key + "\":[";
    bool first = true;
    for (const auto& item : items) {
      if (!first) piece += ',';
      first = false;
      piece += text(item_json(item));
      stream.Pace();
    }
    piece += ']';
  };
  // Opens the object that the last append closes, and comes first because every list begins with a
  // comma.
  piece += "{\"entries\":" + text(Json{{"total", result.entries},
                                           {"made", result.made.size()},
                                           {"unchanged", result.unchanged},
                                           {"failed", result.failures.size()}});
  if (!summary_only)
    list("made", result.made, [&](const MadeEntry& entry) {
      Json item;
      item["index"] = entry.index;
      SetJsonName(item, NameOf(payload, entry.index));
      // Present only when true, whereas "replaced" is always written.
      if (entry.mode) item["mode"] = true;
      item["replaced"] = entry.replaced;
      return item;
    });
  // Written with summary_only too, unlike "made" and "deleted".
  list("failed", result.failures, [&](const EntryFailure& failure) {
    Json item;
    item["index"] = failure.index;
    SetJsonName(item, NameOf(payload, failure.index));
    item["reason"] = ReasonWord(failure.reason);
    // A failed entry has either "chunks" or "error", never both, so a reader should look at
    // "reason" first.
    if (failure.reason == FailureReason::Needs) {
      Json chunks = Json::array();
      for (const NeededChunk& chunk : failure.chunks)
        chunks.push_back({{"sha", HexText(chunk.sha)}, {"offset", chunk.offset}, {"cb_original", chunk.cb_original}});
      item["chunks"] = std::move(chunks);
    } else {
      item["error"] = failure.error;
    }
    return item;
  });
  list("removed", result.removed, [&](const RemovedItem& entry) {
    Json item;
    item["index"] = entry.index;
    SetJsonName(item, entry.name);
    item["kind"] = KindWord(entry.kind);
    item["replaced_by"] = KindWord(entry.replaced_by);
    return item;
  });
  if (!summary_only)
    list("deleted", result.deleted, [&](const std::string& name) {
      Json item = Json::object();
      SetJsonName(item, name);
      return item;
    });
  // Chunks are given without an offset here, unlike those under "failed".
  list("fetch", result.fetch, [&](const NeededChunk& chunk) {
    return Json{{"sha", HexText(chunk.sha)}, {"cb_original", chunk.cb_original}, {"cb_compressed", chunk.cb_compressed}};
  });
  piece += ",\"bytes_written\":" + text(result.bytes_written) + ",\"bytes_from_folder\":" +
           text(result.bytes_from_folder) + ",\"bytes_from_store\":" + text(result.bytes_from_store);
  // Paths go in as raw bytes; those that are not UTF-8 are replaced when the value is dumped.
  list("bad_store_files", result.bad_store_files, [](const std::string& path) { return Json(path); });
  list("stores", result.stores, [](const StoreUse& store) {
    return Json{{"store", store.store},   {"chunks", store.chunks},   {"bytes", store.bytes},
                {"requests", store.requests}, {"retries", store.retries}, {"failed", store.failed}};
  });
  piece += "}\n";
  // Has to come last, as the closing text has only been appended to the buffer so far.
  stream.Flush();
}
