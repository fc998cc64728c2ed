#pragma once

#include <cstdint>
#include <string>

// "COUNT ONE" or "COUNT MANY", as the programs' lines and summaries write counts.
inline std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// " (at A, B, ... and N more)": the offsets of the first eight of `chunks` (each with an
// `offset`), and how many more there are, as text lines list the chunks of a file.
template <typename Chunks>
std::string OffsetsText(const Chunks& chunks) {
  constexpr size_t Shown = 8;
  std::string text = " (at";
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i == Shown) {
      text += " and " + std::to_string(chunks.size() - i) + " more";
      break;
    }
    text += (i == 0 ? " " : ", ") + std::to_string(chunks[i].offset);
  }
  return text + ")";
}
