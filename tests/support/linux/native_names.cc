#include "support/native_names.h"

#include <cstdio>

NativePath Native(const std::string& path) { return path; }

const NativePathChar NullDevice[] = "/dev/null";

const std::vector<NativePath>& UnconvertibleNames() {
  static const std::vector<NativePath> names = {
      "m\xff",          // a byte that UTF-8 never uses
      "\xc3(",          // a lead byte without its continuation
      "\xed\xa0\x80",   // a surrogate code point, which UTF-8 excludes
      "\xc0\xae.log",   // an overlong '.'
  };
  return names;
}

std::string Printable(const NativePath& name) {
  std::string text;
  for (const char c : name) {
    const auto unit = static_cast<unsigned char>(c);
    if (unit >= 0x20 && unit < 0x7F) {
      text += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", unit);
      text += hex;
    }
  }
  return text;
}
