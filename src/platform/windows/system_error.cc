#include "platform/system_error.h"

#include <windows.h>

#include <memory>
#include <string>

namespace {

// Windows codes come from GetLastError, and their texts from the system's message table.
// Each text there ends with a line break, which the error line adds itself; a code without a
// text is "unknown error". The C++ library's own category for these codes words both
// differently, so the tool has its own, under the same name.
class WindowsSystemCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "system"; }

  std::string message(int code) const override {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    const std::unique_ptr<char, decltype(&LocalFree)> owned(text, &LocalFree);
    std::string message = length != 0 && text != nullptr ? std::string(text, length) : std::string();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
      message.pop_back();
    return message.empty() ? "unknown error" : message;
  }
};

}  // namespace

const std::error_category& SystemErrorCategory() {
  static const WindowsSystemCategory category;
  return category;
}

bool IsDiskFullError(int code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

void RaiseLastSystemError() { RaiseSystemError(static_cast<int>(GetLastError())); }
