#include "verify/verify_output.h"

#include <nlohmann/json.hpp>

#include <string>

#include "cli/json_name.h"
#include "text/readable_bytes.h"
#include "text/utf8.h"

namespace {

using Json = nlohmann::ordered_json;

const char* KindWord(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::Missing: return "missing";
    case ProblemKind::NotAFile: return "not_a_file";
    case ProblemKind::NotAFolder: return "not_a_folder";
    case ProblemKind::Link: return "link";
    case ProblemKind::Size: return "size";
    case ProblemKind::Damaged: return "damaged";
    case ProblemKind::UnsafeName: return "unsafe_name";
    case ProblemKind::Unreadable: return "unreadable";
    case ProblemKind::Outside: return "outside";
  }
  return "";
}

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  quoted += PrintableText(text);
  quoted += '"';
  return quoted;
}

std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What a text line says of the problem, after the name.
std::string Describe(const EntryProblem& problem, const ContentManifestPayload_FileMapping& entry) {
  switch (problem.kind) {
    case ProblemKind::Missing: return "missing";
    case ProblemKind::NotAFile: return "not a regular file";
    case ProblemKind::NotAFolder: return "not a folder";
    case ProblemKind::Link: {
      std::string text = "should be a link to " + Quoted(problem.expected_link);
      text += problem.found_link ? ", is a link to " + Quoted(*problem.found_link) : std::string(", is no link");
      return text;
    }
    case ProblemKind::Size:
      return "size " + std::to_string(problem.found_size) + " bytes, expected " +
             std::to_string(problem.expected_size);
    case ProblemKind::Damaged: {
      if (problem.chunks.empty()) return "damaged: the SHA-1 of the whole file differs";
      std::string text = "damaged: " + Plural(problem.chunks.size(), "chunk", "chunks") + " of " +
                         std::to_string(entry.chunks_size()) + " (at";
      for (size_t i = 0; i < problem.chunks.size(); ++i) {
        if (i == 8) {
          text += " and " + std::to_string(problem.chunks.size() - i) + " more";
          break;
        }
        text += (i == 0 ? " " : ", ") + std::to_string(problem.chunks[i].offset);
      }
      return text + ")";
    }
    case ProblemKind::UnsafeName: return "unsafe name, not opened";
    case ProblemKind::Unreadable: return "unreadable: " + problem.error;
    case ProblemKind::Outside: return "leads outside the folder, not opened";
  }
  return "";
}

void PrintLine(const std::string& line, std::FILE* out) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

}  // namespace

void PrintVerifyText(const VerifyResult& result, const ContentManifestPayload& payload, std::FILE* out) {
  for (const EntryProblem& problem : result.problems) {
    const auto& entry = payload.mappings(static_cast<int>(problem.index));
    PrintLine(PrintableText(entry.filename()) + ": " + Describe(problem, entry), out);
  }
  if (result.extra)
    for (const std::string& name : *result.extra) PrintLine(PrintableText(name) + ": extra", out);
  std::string summary = Plural(result.entries, "entry", "entries") + " checked: " + std::to_string(result.intact) + " intact, " +
                        std::to_string(result.problems.size()) + " with problems; " +
                        ReadableBytes(result.bytes_checked) + " hashed";
  if (result.extra) summary += "; " + std::to_string(result.extra->size()) + " extra";
  PrintLine(summary, out);
}

void PrintVerifyJson(const VerifyResult& result, const ContentManifestPayload& payload, std::FILE* out) {
  Json problems = Json::array();
  for (const EntryProblem& problem : result.problems) {
    Json item;
    item["index"] = problem.index;
    SetJsonName(item, payload.mappings(static_cast<int>(problem.index)).filename());
    item["kind"] = KindWord(problem.kind);
    switch (problem.kind) {
      case ProblemKind::Size:
        item["expected"] = problem.expected_size;
        item["found"] = problem.found_size;
        break;
      case ProblemKind::Link:
        // Link targets are bytes: a target that is not UTF-8 comes as hex.
        item["expected"] = IsValidUtf8(problem.expected_link) ? Json(problem.expected_link) : Json(nullptr);
        if (!IsValidUtf8(problem.expected_link)) item["expected_hex"] = HexText(problem.expected_link);
        if (problem.found_link && IsValidUtf8(*problem.found_link)) {
          item["found"] = *problem.found_link;
        } else {
          item["found"] = nullptr;
          if (problem.found_link) item["found_hex"] = HexText(*problem.found_link);
        }
        break;
      case ProblemKind::Damaged: {
        Json chunks = Json::array();
        for (const ChunkSpan& chunk : problem.chunks) chunks.push_back({{"offset", chunk.offset}, {"size", chunk.size}});
        item["chunks"] = std::move(chunks);
        if (problem.whole_file) item["whole_file"] = true;
        break;
      }
      case ProblemKind::Unreadable: item["error"] = problem.error; break;
      default: break;
    }
    problems.push_back(std::move(item));
  }
  Json document;
  document["entries"] = result.entries;
  document["intact"] = result.intact;
  document["bytes_checked"] = result.bytes_checked;
  document["problems"] = std::move(problems);
  if (result.extra) {
    Json extra = Json::array();
    for (const std::string& name : *result.extra) {
      Json item = Json::object();
      SetJsonName(item, name);
      extra.push_back(std::move(item));
    }
    document["extra"] = std::move(extra);
  }
  // Names and targets are checked UTF-8 by now; the system's texts of errors may come in
  // another code page on Windows, and such bytes become U+FFFD rather than broken JSON.
  PrintLine(document.dump(-1, ' ', false, Json::error_handler_t::replace), out);
}
