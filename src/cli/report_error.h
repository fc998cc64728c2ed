#pragma once

#include <cstdio>
#include <exception>
#include <string>

// The one error line of a failed run:
//   "[TYPE]: MESSAGE"                     for most errors,
//   "[TYPE:CATEGORY:CODE]: MESSAGE"       for std::system_error and types derived from it.
// TYPE is the source-code name of the error's most-derived type; every std::bad_alloc
// shows the message "bad allocation". A line feed follows unless the message is empty or
// already ends in one.
std::string ErrorLine(const std::exception& error);

// Writes ErrorLine(error) to `out`.
void ReportError(const std::exception& error, std::FILE* out = stdout);
