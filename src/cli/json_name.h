#pragma once

#include <nlohmann/json.hpp>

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
