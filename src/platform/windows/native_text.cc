#include "platform/native_text.h"

#include <cstdint>

// WTF-8 by hand: the system's conversions replace lone surrogates, and a path must come
// back as it went.

std::string BytesFromNative(NativePathView path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    uint32_t code = path[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] < 0xE000)
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(path[++i]) - 0xDC00);
    if (code < 0x80) {
      bytes += static_cast<char>(code);
    } else if (code < 0x800) {
      bytes += static_cast<char>(0xC0 | code >> 6);
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      bytes += static_cast<char>(0xE0 | code >> 12);
      bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | code >> 18);
      bytes += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return bytes;
}

NativePath NativeFromBytes(std::string_view bytes) {
  // REQUIRES: WTF-8 (valid UTF-8 is). A byte that starts no sequence stands for itself, as
  // Windows-1252 would read it, so that nothing is dropped.
  NativePath path;
  path.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > bytes.size()) {
      path += static_cast<wchar_t>(lead);
      ++i;
      continue;
    }
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
    if (code >= 0x10000) {
      path += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      path += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      path += static_cast<wchar_t>(code);
    }
    i += length;
  }
  return path;
}

const NativePathChar NativeSeparator = L'\\';

const bool WindowsFileNames = true;
