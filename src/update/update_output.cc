#include "update/update_output.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "cli/json_name.h"
#include "messages/messages.h"
#include "text/counted_text.h"
#include "text/shown_name.h"
#include "text/utf8.h"

namespace {

using Json = nlohmann::ordered_json;
using Mapping = ContentManifestPayload_FileMapping;

const char* ReasonWord(FailureReason reason) {
  switch (reason) {
    case FailureReason::Needs: return "needs";
    case FailureReason::CannotBuild: return "cannot_build";
    case FailureReason::Unreadable: return "unreadable";
    case FailureReason::Error: return "error";
  }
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

void PrintLine(const std::string& line, std::FILE* out) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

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

const char* KindWord(PathKind kind) {
  switch (kind) {
    case PathKind::File: return "file";
    case PathKind::Folder: return "folder";
    case PathKind::Link: return "link";
    default: return "other";
  }
}

const std::string& NameOf(const ContentManifestPayload& payload, size_t index) {
  return payload.mappings(static_cast<int>(index)).filename();
}

}  // namespace

void PrintUpdateText(const UpdateResult& result, const ContentManifestPayload& payload, bool summary_only,
                     std::FILE* out, std::FILE* err) {
  WarnBadStoreFiles(result, err);
  if (!summary_only) {
    // Made and failed entries in stored order, merged; before each, what went to make room
    // for it.
    std::multimap<size_t, std::string> lines;
    for (const RemovedItem& item : result.removed)
      lines.emplace(item.index, "- " + ShownName(item.name) + ": " + KindText(item.kind) + ", replaced by " +
                                    KindText(item.replaced_by));
    for (const MadeEntry& made : result.made)
      lines.emplace(made.index, (made.replaced || made.mode ? "~ " : "+ ") + ShownName(NameOf(payload, made.index)) +
                                    (made.mode ? ": mode" : ""));
    for (const EntryFailure& failure : result.failures)
      lines.emplace(failure.index, "! " + ShownName(NameOf(payload, failure.index)) + ": " + Describe(failure));
    for (const auto& [index, line] : lines) PrintLine(line, out);
    for (const std::string& name : result.deleted) PrintLine("- " + ShownName(name), out);
  }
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
  Json made = Json::array();
  for (const MadeEntry& entry : result.made) {
    Json item;
    item["index"] = entry.index;
    SetJsonName(item, NameOf(payload, entry.index));
    if (entry.mode) item["mode"] = true;
    item["replaced"] = entry.replaced;
    made.push_back(std::move(item));
  }
  Json failed = Json::array();
  for (const EntryFailure& failure : result.failures) {
    Json item;
    item["index"] = failure.index;
    SetJsonName(item, NameOf(payload, failure.index));
    item["reason"] = ReasonWord(failure.reason);
    if (failure.reason == FailureReason::Needs) {
      Json chunks = Json::array();
      for (const NeededChunk& chunk : failure.chunks)
        chunks.push_back({{"sha", HexText(chunk.sha)}, {"offset", chunk.offset}, {"cb_original", chunk.cb_original}});
      item["chunks"] = std::move(chunks);
    } else {
      item["error"] = failure.error;
    }
    failed.push_back(std::move(item));
  }
  Json document;
  document["entries"] = {{"total", result.entries},
                         {"made", result.made.size()},
                         {"unchanged", result.unchanged},
                         {"failed", result.failures.size()}};
  if (!summary_only) document["made"] = std::move(made);
  document["failed"] = std::move(failed);
  Json removed = Json::array();
  for (const RemovedItem& entry : result.removed) {
    Json item;
    item["index"] = entry.index;
    SetJsonName(item, entry.name);
    item["kind"] = KindWord(entry.kind);
    item["replaced_by"] = KindWord(entry.replaced_by);
    removed.push_back(std::move(item));
  }
  document["removed"] = std::move(removed);
  Json deleted = Json::array();
  for (const std::string& name : result.deleted) {
    Json item = Json::object();
    SetJsonName(item, name);
    deleted.push_back(std::move(item));
  }
  if (!summary_only) document["deleted"] = std::move(deleted);
  Json fetch = Json::array();
  for (const NeededChunk& chunk : result.fetch)
    fetch.push_back({{"sha", HexText(chunk.sha)}, {"cb_original", chunk.cb_original}, {"cb_compressed", chunk.cb_compressed}});
  document["fetch"] = std::move(fetch);
  document["bytes_written"] = result.bytes_written;
  document["bytes_from_folder"] = result.bytes_from_folder;
  document["bytes_from_store"] = result.bytes_from_store;
  Json bad = Json::array();
  for (const std::string& path : result.bad_store_files) bad.push_back(path);
  document["bad_store_files"] = std::move(bad);
  Json stores = Json::array();
  for (const StoreUse& store : result.stores)
    stores.push_back({{"store", store.store},
                      {"chunks", store.chunks},
                      {"bytes", store.bytes},
                      {"requests", store.requests},
                      {"retries", store.retries},
                      {"failed", store.failed}});
  document["stores"] = std::move(stores);
  // The system's texts of errors may come in another code page on Windows: such bytes
  // become U+FFFD rather than broken JSON.
  PrintLine(document.dump(-1, ' ', false, Json::error_handler_t::replace), out);
}
