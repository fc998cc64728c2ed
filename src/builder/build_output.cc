#include "builder/build_output.h"

#include <nlohmann/json.hpp>

#include "cli/json_name.h"

#include "text/readable_bytes.h"

namespace {

std::string Count(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string BuildSummaryText(const BuildSummary& summary, bool with_store) {
  std::string text = Count(summary.entries, "entry", "entries") + " (" + Count(summary.files, "file", "files") + ", " +
                     Count(summary.folders, "folder", "folders") + ", " + Count(summary.links, "link", "links") +
                     "): " + std::to_string(summary.bytes) + " bytes (" + ReadableBytes(summary.bytes) + ") in " +
                     Count(summary.chunks.chunks, "chunk", "chunks") + ", " +
                     std::to_string(summary.chunks.unique_chunks) + " distinct, " +
                     std::to_string(summary.chunks.compressed_bytes) + " bytes (" +
                     ReadableBytes(summary.chunks.compressed_bytes) + ") compressed";
  if (with_store) text += "; " + Count(summary.chunks.chunks_written, "chunk", "chunks") + " written to the store";
  return text + "\n";
}

std::string BuildSummaryJson(const BuildSummary& summary) {
  const nlohmann::ordered_json object = {
      {"entries", summary.entries},
      {"files", summary.files},
      {"folders", summary.folders},
      {"links", summary.links},
      {"bytes", summary.bytes},
      {"chunks", summary.chunks.chunks},
      {"unique_chunks", summary.chunks.unique_chunks},
      {"compressed_bytes", summary.chunks.compressed_bytes},
      {"chunks_written", summary.chunks.chunks_written},
      {"gid_manifest", JsonId(summary.gid_manifest)},
  };
  return object.dump() + "\n";
}
