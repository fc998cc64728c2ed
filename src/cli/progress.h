#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.h"

// The progress line of a check on standard error: bytes checked (or `done_word`) of the
// total, the rate and, once a second of work has been seen, the time left. Any thread adds what it has hashed; the thread that adds
// when a tenth of a second has passed since the last drawing redraws the line, cut to one
// column less than the terminal's width, so that it never wraps. The line is blanked when
// the meter finishes, and when the process is interrupted while it is drawn. A meter that is
// off draws nothing.
class ProgressMeter {
 public:
  ProgressMeter(bool on, uint64_t total, std::FILE* out = stderr, const char* done_word = "checked");
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  void Add(uint64_t bytes);

  // Clears the line, so that what follows starts on a clean line.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;

  void Draw(Clock::time_point now);
  // The columns a line may take: one less than the terminal's width, or any number.
  static size_t LineLimit();

  const bool on_;
  const uint64_t total_;
  const char* const done_word_;
  std::FILE* const out_;
  const Clock::time_point start_;
  std::atomic<uint64_t> done_{0};
  std::atomic<int64_t> next_draw_;  // in Clock ticks
  std::mutex drawing_;
  size_t drawn_width_ = 0;
  std::optional<InterruptLineClearing> clearing_;  // while on
};
