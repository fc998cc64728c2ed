#pragma once

// Delivers the result that a program printed on standard output, and returns `status`, the
// exit status that the result gives. Each program calls it once, after its last output,
// within the try block of its entry. Standard output is flushed and closed. When a write
// failed, or the flush or the close fails (a full disk: `> /dev/full`), it raises
// std::system_error whose error line names standard output:
//   "[std::system_error:system:CODE]: standard output: TEXT";
// the entry prints that line on standard error and exits with ExitError. When the reader has
// gone (a closed pipe, as `| head` leaves it), the process ends quietly, as any program that
// writes to a closed pipe: by SIGPIPE on Linux, with ExitError on Windows.
int DeliverOutput(int status);
