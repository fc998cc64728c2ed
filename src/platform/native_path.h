#pragma once

#include <string>
#include <string_view>

// The characters of a path as the operating system takes it: UTF-16 code units on Windows,
// where the command line arrives as wide strings, and bytes elsewhere. A path travels from the
// command line to the file functions in this form, never converted.
#if defined(_WIN32)
using NativePathChar = wchar_t;
#else
using NativePathChar = char;
#endif

using NativePath = std::basic_string<NativePathChar>;
using NativePathView = std::basic_string_view<NativePathChar>;

// What the report's name adds to the manifest's: ".log".
inline constexpr NativePathChar ReportSuffix[] = {'.', 'l', 'o', 'g', '\0'};
