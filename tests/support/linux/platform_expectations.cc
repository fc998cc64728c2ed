/*
 * Holds the values and texts that tests expect on Linux.
 */
#include "support/platform_expectations.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

// errno values, and the GNU C library's texts for them.
const SystemCodes Codes = {
    .missing_file = ENOENT,
    .missing_folder = ENOENT,
    .empty_path = ENOENT,
    .folder_as_file = EISDIR,
    .file_as_folder = ENOTDIR,
    .report_is_folder = EISDIR,
    .access_denied = EACCES,
    .unassigned = 0x20001234,
    .unassigned_text = "Unknown error 536875572",
};

// The texts are written out rather than asked of strerror, so that expectations do not depend on
// the function they check. A code without a case gets the "Unknown error" form, even one the
// system has a text for, so a test that uses another code needs a case here.
std::string SystemText(int code) {
  switch (code) {
    case EPERM: return "Operation not permitted";
    case ENOENT: return "No such file or directory";
    case EACCES: return "Permission denied";
    case EISDIR: return "Is a directory";
    case ENOTDIR: return "Not a directory";
    case ENOSPC: return "No space left on device";
    case ENAMETOOLONG: return "File name too long";
    default: return "Unknown error " + std::to_string(code);
  }
}

// Both categories take their texts from strerror here.
std::string GenericText(int code) { return SystemText(code); }

// Line feeds reach standard output unchanged here.
std::string StandardOutputText(std::string_view text) { return std::string(text); }

const bool PosixSystem = true;

bool RunningAsRoot() { return geteuid() == 0; }

bool RunningUnderWine() { return false; }

const int PipeSignal = SIGPIPE;
