#pragma once

#include <string>
#include <string_view>

#include "text/utf8.h"

// The fixed texts of the updater's own errors and findings, and how it shows names.

// A manifest refused as a whole before FOLDER is touched (std::runtime_error, then ": NAME").
inline constexpr char UnsafeNameMessage[] = "unsafe name, nothing changed";
inline constexpr char SamePathMessage[] = "two entries name the same path, nothing changed";
inline constexpr char BelowFileMessage[] = "an entry lies below a file or link of another, nothing changed";

// Another run holds FOLDER's lock (std::runtime_error).
inline constexpr char FolderLockedMessage[] = "another manifest-update is working on this folder";

// What stands in an entry's place and keeps it from being made (reason "error").
inline constexpr char FolderInPlaceMessage[] = "a folder that is not empty stands in its place";

// A file entry whose chunks do not tile it with SHA-1s (reason "cannot_build").
inline constexpr char CannotBuildMessage[] = "its chunks do not cover the file with SHA-1s";

// A name of the manifest or a path of FOLDER as the programs print it.
inline std::string ShownName(std::string_view name) { return PrintableText(name); }
