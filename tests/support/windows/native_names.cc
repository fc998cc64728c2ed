#include "support/native_names.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>

NativePath Native(const std::string& path) {
  if (path.empty()) return {};
  const int size = static_cast<int>(path.size());
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
  if (length == 0) throw std::runtime_error("not UTF-8: " + path);
  NativePath wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(), length);
  return wide;
}

const NativePathChar NullDevice[] = L"NUL";

const std::vector<NativePath>& UnconvertibleNames() {
  static const std::vector<NativePath> names = {
      L"m\xD800",              // a high surrogate without its low half
      L"\xDC00x",              // a low surrogate without its high half
      L"\xDBFF\xDBFF.log",     // two high surrogates
      L"\x4E2D\xD83D\xDE00",   // valid: a Han character and an emoji (a surrogate pair)
  };
  return names;
}

std::string Printable(const NativePath& name) {
  std::string text;
  for (const wchar_t unit : name) {
    if (unit >= 0x20 && unit < 0x7F) {
      text += static_cast<char>(unit);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(unit));
      text += hex;
    }
  }
  return text;
}
