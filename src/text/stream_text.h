#pragma once

#include <cstdio>
#include <string>

// Text on its way to a stream: appended to `text`, written out with fwrite whenever about
// 64 KiB have gathered (Pace) and at the end (Flush), so that a long result is never in
// memory whole.
struct StreamText {
  explicit StreamText(std::FILE* stream) : out(stream) {}

  void Pace() {
    if (text.size() >= PieceSize) Flush();
  }
  void Flush() {
    std::fwrite(text.data(), 1, text.size(), out);
    text.clear();
  }

  static constexpr size_t PieceSize = size_t{64} << 10;
  std::FILE* out;
  std::string text;
};
