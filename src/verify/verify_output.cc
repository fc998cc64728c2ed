/*
 * Writes a VerifyResult to a stream, as lines of text or as one JSON object. Both printers append
 * to the text of a StreamText, call Pace after each element and Flush at the end. A problem
 * carries only its mapping's index, so names and chunk counts are taken from the payload, which
 * must be the one the result was made from.
 */
#include "verify/verify_output.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/json_name.h"
#include "text/counted_text.h"
#include "text/readable_bytes.h"
#include "text/shown_name.h"
#include "text/stream_text.h"
#include "text/utf8.h"
#include "tree/entry_checks.h"

namespace {

using Json = nlohmann::ordered_json;

// These words are the values of "kind" in the JSON, so programs that read it depend on them. The
// switch has no default label, which lets a compiler warn when a new kind has no word.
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
    case ProblemKind::Mode: return "mode";
  }
  return "";
}

// Permission bits as chmod takes them: "mode 0644".
std::string ModeText(uint32_t bits) {
  // The mask leaves four octal digits at most, so the buffer has room to spare: 0100644 becomes
  // 0644, without the file type bits.
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(bits & 07777));
  return std::string("mode ") + text;
}

// What a text line says of the problem, after the name.
std::string Describe(const EntryProblem& problem, const ContentManifestPayload_FileMapping& entry) {
  switch (problem.kind) {
    case ProblemKind::Missing: return "missing";
    case ProblemKind::NotAFile: return "not a regular file";
    case ProblemKind::NotAFolder: return "not a folder";
    case ProblemKind::Link: {
      std::string text = "should be a link to " + ShownName(problem.expected_link);
      text += problem.found_link ? ", is a link to " + ShownName(*problem.found_link) : std::string(", is no link");
      return text;
    }
    case ProblemKind::Size:
      return "size " + std::to_string(problem.found_size) + " bytes, expected " +
             std::to_string(problem.expected_size);
    case ProblemKind::Damaged: {
      // An empty chunk list means that no single chunk was found damaged and the hash of the whole
      // file decided.
      if (problem.chunks.empty()) return "damaged: the SHA-1 of the whole file differs";
      // The first number counts the damaged chunks, the second all chunks of the mapping.
      return "damaged: " + Plural(problem.chunks.size(), "chunk", "chunks") + " of " +
             std::to_string(entry.chunks_size()) + OffsetsText(problem.chunks);
    }
    case ProblemKind::UnsafeName: return "unsafe name, not opened";
    case ProblemKind::Unreadable: return "unreadable: " + problem.error;
    case ProblemKind::Outside: return "leads outside the folder, not opened";
    case ProblemKind::Mode:
      // The problem stores only the bits found; what the manifest wants is worked out again from
      // the entry.
      return ModeText(problem.found_mode) + ", the manifest says " + ModeDisagreement(entry, problem.found_mode);
  }
  return "";
}

// Pace comes after the line break, so it sees whole lines only.
void AddLine(StreamText& out, const std::string& line) {
  out.text += line;
  out.text += '\n';
  out.Pace();
}

// One problem as an element of the JSON list.
Json ProblemJson(const EntryProblem& problem, const ContentManifestPayload& payload) {
  Json item;
  // An ordered_json keeps keys in the order they are set, so the order of these assignments is the
  // order in the output.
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
      // The null under "expected" stays beside the hex, so the key is present for every link
      // problem.
      if (!IsValidUtf8(problem.expected_link)) item["expected_hex"] = HexText(problem.expected_link);
      if (problem.found_link && IsValidUtf8(*problem.found_link)) {
        item["found"] = *problem.found_link;
      } else {
        // Null alone means that the path is no link; null together with "found_hex" means a link
        // whose target is not UTF-8.
        item["found"] = nullptr;
        if (problem.found_link) item["found_hex"] = HexText(*problem.found_link);
      }
      break;
    case ProblemKind::Damaged: {
      // Starts as an array because a default Json would print null, not [], when only the whole
      // file's hash differed.
      Json chunks = Json::array();
      // The library turns a list of pairs that each begin with a string into an object, so each
      // element is {"offset":…,"size":…}.
      for (const ChunkSpan& chunk : problem.chunks) chunks.push_back({{"offset", chunk.offset}, {"size", chunk.size}});
      item["chunks"] = std::move(chunks);
      if (problem.whole_file) item["whole_file"] = true;
      break;
    }
    case ProblemKind::Unreadable: item["error"] = problem.error; break;
    case ProblemKind::Mode: {
      const auto& entry = payload.mappings(static_cast<int>(problem.index));
      item["expected"] = ModeDisagreement(entry, problem.found_mode);
      // Drops the five characters of "mode ", leaving a string such as "0644" that keeps its
      // leading zero.
      item["found"] = ModeText(problem.found_mode).substr(5);
      break;
    }
    // The other kinds are fully told by index, name and kind.
    default: break;
  }
  return item;
}

// Names and targets are checked UTF-8 by now; the system's texts of errors may come in
// another code page on Windows, and such bytes become U+FFFD rather than broken JSON.
std::string JsonText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

void PrintVerifyText(const VerifyResult& result, const ContentManifestPayload& payload, std::FILE* stream) {
  StreamText out(stream);
  for (const EntryProblem& problem : result.problems) {
    const auto& entry = payload.mappings(static_cast<int>(problem.index));
    AddLine(out, ShownName(entry.filename()) + ": " + Describe(problem, entry));
  }
  // No value means that extra items were not asked for, which differs from an empty list.
  if (result.extra)
    for (const ExtraItem& item : *result.extra)
      AddLine(out, item.error.empty() ? ShownName(item.name) + ": extra" : "? " + ShownName(item.name) + ": " + item.error);
  std::string summary = Plural(result.entries, "entry", "entries") + " checked: " + std::to_string(result.intact) + " intact, " +
                        std::to_string(result.problems.size()) + " with problems; " +
                        ReadableBytes(result.bytes_checked) + " hashed";
  // Folders that could not be listed have a line above but are not counted: two extra items and
  // one such folder give "; 2 extra". When asked for and none found, it says "; 0 extra".
  if (result.extra)
    summary += "; " + std::to_string(std::count_if(result.extra->begin(), result.extra->end(),
                                                   [](const ExtraItem& item) { return item.error.empty(); })) +
               " extra";
  AddLine(out, summary);
  out.Flush();
}

void PrintVerifyJson(const VerifyResult& result, const ContentManifestPayload& payload, std::FILE* stream) {
  StreamText out(stream);
  // The outer object is put together by hand, so that only one element at a time exists as a Json
  // value; the brackets and commas below must therefore balance by themselves.
  out.text += "{\"entries\":" + JsonText(result.entries) + ",\"intact\":" + JsonText(result.intact) +
              ",\"bytes_checked\":" + JsonText(result.bytes_checked) + ",\"problems\":[";
  bool first = true;
  for (const EntryProblem& problem : result.problems) {
    if (!first) out.text += ',';
    first = false;
    out.text += JsonText(ProblemJson(problem, payload));
    out.Pace();
  }
  out.text += ']';
  // The key is left out when extra items were not asked for, and is [] when there are none.
  if (result.extra) {
    out.text += ",\"extra\":[";
    for (size_t i = 0; i < result.extra->size(); ++i) {
      if (i > 0) out.text += ',';
      const ExtraItem& found = (*result.extra)[i];
      Json item = Json::object();
      SetJsonName(item, found.name);
      // The presence of "error" is what tells a folder that could not be listed from an extra
      // item.
      if (!found.error.empty()) item["error"] = found.error;
      out.text += JsonText(item);
      out.Pace();
    }
    out.text += ']';
  }
  // The line break here is the only one: dump with an indent of -1 adds none, and those within
  // strings are escaped.
  out.text += "}\n";
  out.Flush();
}
