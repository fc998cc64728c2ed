#pragma once

#include <string>
#include <string_view>

#include "platform/native_path.h"

// Paths as bytes and back, without loss. On Linux a path is bytes already and both are
// the identity. On Windows a path is UTF-16 units, which may hold lone surrogates: they go to
// WTF-8, the superset of UTF-8 that encodes a lone surrogate as UTF-8 encodes any code
// point, and come back from it unchanged. Valid UTF-16 gives UTF-8.
std::string BytesFromNative(NativePathView path);
NativePath NativeFromBytes(std::string_view bytes);

// The separator that joins folders in the native paths this tool makes.
extern const NativePathChar NativeSeparator;

// Appends `component` to `path`, with NativeSeparator between them unless `path` is empty or
// already ends in a separator ('/' counts on every platform).
inline void AppendPathComponent(NativePath& path, NativePathView component) {
  if (!path.empty() && path.back() != NativeSeparator && path.back() != '/') path += NativeSeparator;
  path += component;
}

// True where file names follow Windows' rules: names are Unicode, and some names (CON,
// NUL, COM1...) stand for devices in every folder.
extern const bool WindowsFileNames;
