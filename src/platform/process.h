#pragma once

#include <cstddef>

#include "platform/native_path.h"

// What the process has of the machine and how it meets its user: its entry, its CPUs, its
// memory (pages straight from the system, the heaps' growth), short waits, the terminal
// that standard error shows on, and the delivery of standard output.

// --- The entry ---------------------------------------------------------------------------

// The entry of the program that links the platform's main (or wmain): it gets the command
// line as the system gives it, native path strings, and returns the exit status. Each
// program under src/apps/ defines it once.
int ProgramMain(int argc, NativePathChar** argv);

// --- CPUs --------------------------------------------------------------------------------

// The number of CPUs this process may run on: those of its affinity mask, so that taskset
// and cpusets are respected. At least 1.
unsigned UsableCpuCount();

// --- Memory: pages -----------------------------------------------------------------------

// Blocks of whole pages straight from the operating system, for the few big one-shot buffers
// of a run. They come zero-filled, and are advised for huge pages where the system has them,
// so that first touch faults once per 2 MiB rather than once per 4 KiB page.
void* AllocatePages(size_t size);  // raises std::bad_alloc when the system has no room
void FreePages(void* block, size_t size) noexcept;

// Hands the pages within [begin, begin + size) back to the system, so that they stop counting
// in the process's memory; their contents are undefined afterwards. Advice only: where it
// does not take, the pages keep their bytes. REQUIRES: page-aligned, within one block.
void DiscardPages(void* begin, size_t size) noexcept;

// The size of the pages that DiscardPages works in.
size_t PageSize() noexcept;

// --- Memory: the heaps -------------------------------------------------------------------

// Readies the calling thread's heap for about `bytes` more bytes of small blocks, so that it
// grows once now rather than a page at a time as they come. The heaps of threads other than
// the first grow by changing the protection of their reserve, and each such change takes the
// process's address-space lock, which the page faults of every other thread wait for.
// Advice only: where the heap works otherwise, it does nothing.
void ReserveThreadHeap(size_t bytes);

// Readies the heap for decoding a manifest file of `file_size` bytes. The decoded messages
// live on the decode arena, but protobuf keeps the characters of every string longer than
// 15 bytes (file names, hashes) on the heap, one small block each: over a million of them
// in a large manifest. Where the heap allows it, it grows here, once, by room for all of
// them, and that stretch is advised for transparent huge pages, so that it faults in once per
// 2 MiB rather than once per 4 KiB page and its blocks are found through few TLB entries when
// the report and the release walk them. Blocks up to 32 MiB come from the heap as well, and
// the heap keeps what is freed for the rest of the run.
//
// Advice only: where it does not take, or the platform's heap has no such knobs, the heap
// works as before. Sanitizer builds leave the heap alone.
//
// Calls on several threads at once (manifest-diff loads two manifests so) are safe: each of
// the heap's calls takes its own locks, and the huge-page advice covers only the top of the
// main heap, which advice never harms, even where other blocks are in use. The settings are
// the process's, so the last call's stand.
void PrepareHeapForDecode(size_t file_size);

// --- Waits -------------------------------------------------------------------------------

// Lets the calling thread sleep for `milliseconds`: a short wait before a step that another
// process's work in the same folder refused is tried again.
void PauseMilliseconds(unsigned milliseconds);

// --- Standard output ---------------------------------------------------------------------

// Hands what the process printed on standard output to the system: flushes the C stream and
// closes it. Returns true when all of it was delivered, false when its reader has gone (a
// pipe closed at the other end). Raises std::system_error, with "standard output" before the
// system's text, when a write before failed or the flush or the close fails otherwise.
bool CloseStandardOutput();

// Ends the process, printing nothing, as a write to a pipe without a reader ends a program
// by default: by SIGPIPE on Linux; on Windows, which has no such signal, with `status`.
[[noreturn]] void EndForGoneReader(int status);

// --- The terminal ------------------------------------------------------------------------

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
