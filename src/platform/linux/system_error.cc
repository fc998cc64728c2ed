#include "platform/system_error.h"

#include <cerrno>

// errno values and strerror's texts are what the C++ library's system category already
// gives on POSIX systems.
const std::error_category& SystemErrorCategory() { return std::system_category(); }

bool IsDiskFullError(int code) { return code == ENOSPC || code == EDQUOT; }

void RaiseLastSystemError() { RaiseSystemError(errno); }
