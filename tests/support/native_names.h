#pragma once

// Paths in the form the tool's file functions take them (NativePath: bytes on POSIX systems,
// UTF-16 units on Windows). Tests spell their paths as std::string: the system's bytes on
// POSIX systems, UTF-8 on Windows, as std::filesystem::path reads and writes them there.

#include <string>
#include <vector>

#include "platform/native_path.h"

// `path` as the file functions take it.
NativePath Native(const std::string& path);

// The device that takes any bytes written to it and keeps none: /dev/null, or NUL on Windows.
extern const NativePathChar NullDevice[];

// File names that only reach the file functions intact when nothing on the way converts
// them: byte strings that are not valid UTF-8 on POSIX systems; on Windows, strings of UTF-16
// units with a lone surrogate, which no conversion to UTF-8 and back keeps, and a valid name
// outside every ANSI code page, which a conversion to narrow characters loses.
const std::vector<NativePath>& UnconvertibleNames();

// A name of that table for messages, with every unit that is not printable ASCII in hex.
std::string Printable(const NativePath& name);
