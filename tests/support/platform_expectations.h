#pragma once

// What the tests expect of the platform they run on, where that differs between platforms: the
// system's codes for the failures they provoke, the texts that error lines carry for them, and
// how standard output stores line ends. POSIX systems give errno values and the C library's
// fixed English texts. Windows gives GetLastError values; their texts are the system's own
// (Wine words them unlike Windows), so the tests take them from SystemErrorCategory(), as the
// tool does.

#include <string>
#include <string_view>

struct SystemCodes {
  int missing_file;       // the file does not exist
  int missing_folder;     // a folder on the way does not exist
  int empty_path;         // the path is empty
  int folder_as_file;     // a folder is opened to be read as a file
  int file_as_folder;     // a file stands where a folder on the way should be
  int report_is_folder;   // a folder is opened to be written as a file
  int access_denied;      // the system refuses access
  int unassigned;         // a code the system has no text for
  const char* unassigned_text;  // what SystemErrorCategory() says for it
};

extern const SystemCodes Codes;

// The text of `code` in SystemErrorCategory(), as the error line shows it.
std::string SystemText(int code);

// The text of `code` in std::generic_category().
std::string GenericText(int code);

// What a program's standard output holds when the program prints `text` to it: the same bytes
// on POSIX systems; on Windows standard output is a text-mode stream, and each line feed comes
// out as CR LF.
std::string StandardOutputText(std::string_view text);

// True on POSIX systems, where symbolic links, /dev/full, /proc and sysfs exist; tests of those
// things mean nothing elsewhere and are skipped there.
extern const bool PosixSystem;

// True when the tests run as root on a POSIX system, where permission bits deny nothing.
bool RunningAsRoot();

// True when a Windows build's tests run under Wine rather than on Windows.
bool RunningUnderWine();

// The signal that ends a program that writes to a pipe without a reader: SIGPIPE on POSIX
// systems, 0 on Windows.
extern const int PipeSignal;
