#include "platform/process.h"

#include <atomic>

namespace {

// What the handler reads: set by the drawing thread, read in the handler (a signal handler
// on Linux), so lock-free.
std::atomic<size_t> columns_to_clear{0};
static_assert(std::atomic<size_t>::is_always_lock_free);
// A drawing under way, and an interrupt that came: each side sets its own flag before it
// reads the other's, so that either the drawing sees the interrupt and draws nothing, or
// the handler sees the drawing and waits for it.
std::atomic<bool> drawing{false}, interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void InterruptLineClearing::ResetState() noexcept {
  columns_to_clear.store(0);
  drawing.store(false);
  interrupted.store(false);
}

void InterruptLineClearing::ForgetColumns() noexcept { columns_to_clear.store(0); }

size_t InterruptLineClearing::TakeInterrupt(void (*pause_a_millisecond)()) noexcept {
  interrupted.store(true);
  // At most 200 ms: the drawing may be on the very thread that a signal interrupted.
  for (int wait = 0; wait < 200 && drawing.load(); ++wait) pause_a_millisecond();
  return columns_to_clear.load();
}

void InterruptLineClearing::SetColumns(size_t columns) { columns_to_clear.store(columns); }

bool InterruptLineClearing::BeginDrawing() {
  drawing.store(true);
  if (!interrupted.load()) return true;
  drawing.store(false);
  return false;
}

void InterruptLineClearing::EndDrawing() { drawing.store(false); }
