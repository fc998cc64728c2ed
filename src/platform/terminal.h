#pragma once

#include <cstddef>

// True when the process's standard error is a terminal (a console on Windows), where
// progress may be drawn; false for a file, a pipe or nothing.
bool StandardErrorIsTerminal();

// The width, in columns, of the terminal that standard error shows on; 0 when it is none or
// does not say.
size_t StandardErrorColumns();

// While it lives, an interrupt (Ctrl-C; on Linux SIGINT and SIGTERM, unless they were
// ignored when it was made) first blanks the line that standard error's terminal shows, the
// given number of columns with the cursor back at its start, and then ends the process as
// the interrupt would have. One at a time.
class InterruptLineClearing {
 public:
  InterruptLineClearing();
  InterruptLineClearing(const InterruptLineClearing&) = delete;
  InterruptLineClearing& operator=(const InterruptLineClearing&) = delete;
  ~InterruptLineClearing();

  // The columns to blank from now on: those of the line drawn last.
  void SetColumns(size_t columns);

  // Around each drawing of the line: BeginDrawing says whether to draw (false once an
  // interrupt has come), and an interrupt that comes while a line is being drawn waits a
  // moment for EndDrawing before it blanks, so that no line is drawn over the blank one.
  bool BeginDrawing();
  void EndDrawing();

  // The part of an interrupt's handling that is the same on every platform, for the
  // platform's handler: marks the interrupt, waits while a line is being drawn (at most 200
  // calls of `pause_a_millisecond`) and returns the columns to blank. Async-signal-safe.
  static size_t TakeInterrupt(void (*pause_a_millisecond)()) noexcept;

 private:
  // Readies the state shared with the handler for a new owner, or forgets the columns.
  static void ResetState() noexcept;
  static void ForgetColumns() noexcept;
};
