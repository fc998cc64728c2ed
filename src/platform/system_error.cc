#include "platform/system_error.h"

// Each platform gives its own category and its own last code; the raising is the same.

void RaiseSystemError(int code) { throw std::system_error(code, SystemErrorCategory()); }

void RaiseSystemError(int code, const std::string& context) {
  throw std::system_error(code, SystemErrorCategory(), context);
}

std::string SystemErrorText(int code) { return SystemErrorCategory().message(code); }
