#pragma once

// Hands what the process printed on standard output to the system: flushes the C stream and
// closes it. Returns true when all of it was delivered, false when its reader has gone (a
// pipe closed at the other end). Raises std::system_error, with "standard output" before the
// system's text, when a write before failed or the flush or the close fails otherwise.
bool CloseStandardOutput();

// Ends the process, printing nothing, as a write to a pipe without a reader ends a program
// by default: by SIGPIPE on Linux; on Windows, which has no such signal, with `status`.
[[noreturn]] void EndForGoneReader(int status);
