#include "cli/progress.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "text/readable_bytes.h"

namespace {

constexpr auto RedrawEvery = std::chrono::milliseconds(100);

// The rate of the first moments (caches warming, threads starting) says little of the rest:
// the time left is shown only from this much work on.
constexpr double SecondsBeforeTimeLeft = 1.0;

std::string Duration(double seconds) {
  const auto whole = static_cast<uint64_t>(seconds + 0.5);
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned long long>(whole / 60 % 60), static_cast<unsigned long long>(whole % 60));
  else
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
  return text;
}

}  // namespace

ProgressMeter::ProgressMeter(bool on, uint64_t total, std::FILE* out, const char* done_word)
    : on_(on), total_(total), done_word_(done_word), out_(out), start_(Clock::now()),
      next_draw_((start_ + RedrawEvery).time_since_epoch().count()) {
  if (on_) clearing_.emplace();
}

void ProgressMeter::Add(uint64_t bytes) {
  done_.fetch_add(bytes, std::memory_order_relaxed);
  if (!on_) return;
  const Clock::time_point now = Clock::now();
  int64_t due = next_draw_.load(std::memory_order_relaxed);
  if (now.time_since_epoch().count() < due) return;
  // One thread wins the turn; the others go back to work.
  if (!next_draw_.compare_exchange_strong(due, (now + RedrawEvery).time_since_epoch().count())) return;
  const std::unique_lock<std::mutex> lock(drawing_, std::try_to_lock);
  if (lock.owns_lock()) Draw(now);
}

void ProgressMeter::Draw(Clock::time_point now) {
  const uint64_t done = done_.load(std::memory_order_relaxed);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string line = ReadableBytes(done) + " of " + ReadableBytes(total_) + " " + done_word_;
  if (rate > 0) {
    line += ", " + ReadableBytes(static_cast<uint64_t>(rate)) + "/s";
    if (total_ > done && seconds >= SecondsBeforeTimeLeft) line += ", " + Duration(static_cast<double>(total_ - done) / rate) + " left";
  }
  const size_t limit = LineLimit();
  if (line.size() > limit) {
    line.resize(limit);
    while (!line.empty() && line.back() == ' ') line.pop_back();
  }
  // Spaces over what is left of a longer line drawn before.
  const size_t width = line.size();
  const size_t blank = std::min(drawn_width_, limit);
  if (blank > width) line.append(blank - width, ' ');
  if (!clearing_->BeginDrawing()) return;
  clearing_->SetColumns(line.size());
  std::fprintf(out_, "\r%s", line.c_str());
  std::fflush(out_);
  drawn_width_ = width;
  clearing_->SetColumns(width);
  clearing_->EndDrawing();
}

size_t ProgressMeter::LineLimit() {
  // A line as wide as the terminal leaves the cursor past its last column, where some
  // terminals wrap at once: the next "\r" would then go to a fresh line.
  const size_t columns = StandardErrorColumns();
  return columns > 0 ? columns - 1 : SIZE_MAX;
}

void ProgressMeter::Finish() {
  if (!on_) return;
  const std::lock_guard<std::mutex> lock(drawing_);
  if (drawn_width_ == 0) return;
  std::fprintf(out_, "\r%s\r", std::string(std::min(drawn_width_, LineLimit()), ' ').c_str());
  std::fflush(out_);
  drawn_width_ = 0;
  clearing_->SetColumns(0);
}
