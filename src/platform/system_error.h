#pragma once

#include <string>
#include <system_error>

// The category of the operating system's own error codes (errno, or GetLastError on
// Windows), named "system". Its message for a code is the system's own description of it, or
// "unknown error" where the system has none.
const std::error_category& SystemErrorCategory();

// Raises std::system_error for `code` in that category, with no context text, so that its
// what() is exactly the category's message.
[[noreturn]] void RaiseSystemError(int code);

// The same with `context` (a path) before the text: what() is "CONTEXT: TEXT".
[[noreturn]] void RaiseSystemError(int code, const std::string& context);

// The category's text for `code`, as what() gives it.
std::string SystemErrorText(int code);

// True when `code` says that the disk (or the user's quota on it) is full: a failure that
// every later write would meet too.
bool IsDiskFullError(int code);

// The same for the code of the system call that has just failed.
[[noreturn]] void RaiseLastSystemError();
