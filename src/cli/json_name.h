#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.h"

// A name in the programs' JSON: "name" with the stored bytes when they are valid UTF-8,
// else "name_hex" with their lower-case hex, so that every name comes through exactly.
inline void SetJsonName(nlohmann::ordered_json& object, std::string_view bytes) {
  if (IsValidUtf8(bytes))
    object["name"] = std::string(bytes);
  else
    object["name_hex"] = HexText(bytes);
}

// An identifier of 64 bits in the programs' JSON (a manifest's gid_manifest): a string of
// its decimal digits, which every JSON reader keeps exactly, where a number past 2^53 would
// come out of many (those that read numbers as doubles) with its last digits changed.
inline std::string JsonId(uint64_t id) { return std::to_string(id); }
