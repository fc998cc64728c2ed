#include "platform/process.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/system_error.h"

bool CloseStandardOutput() {
  // The C run time keeps the Windows code of its last failed call in _doserrno; a failed
  // write drops the bytes it could not write, so the flush may find nothing left to fail on.
  const auto last_code = [] { return _doserrno != 0 ? static_cast<int>(_doserrno) : ERROR_WRITE_FAULT; };
  const int earlier = std::ferror(stdout) != 0 ? last_code() : 0;
  int code = std::fflush(stdout) != 0 ? last_code() : 0;
  if (code == 0) code = earlier;
  if (std::fclose(stdout) != 0 && code == 0) code = last_code();
  if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE) return false;
  if (code != 0) RaiseSystemError(code, "standard output");
  return true;
}

void EndForGoneReader(int status) { std::_Exit(status); }
