#include "platform/system_error.h"

#include <cerrno>

// errno values and strerror's texts are what the C++ library's system category already
// gives on POSIX systems.
const std::error_category& SystemErrorCategory() { return std::system_category(); }

void RaiseSystemError(int code) { throw std::system_error(code, SystemErrorCategory()); }

void RaiseSystemError(int code, const std::string& context) {
  throw std::system_error(code, SystemErrorCategory(), context);
}

std::string SystemErrorText(int code) { return SystemErrorCategory().message(code); }

bool IsDiskFullError(int code) { return code == ENOSPC || code == EDQUOT; }

void RaiseLastSystemError() { RaiseSystemError(errno); }
