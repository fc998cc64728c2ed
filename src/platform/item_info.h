#pragma once

#include <cstdint>
#include <string>

#include "platform/checked_file.h"
#include "platform/native_path.h"

// What a file's bytes depend on, to tell whether it changed while it was read: its size and
// the time of its last write, in the system's own units.
struct FileStamp {
  uint64_t size = 0;
  int64_t modified = 0;
  bool operator==(const FileStamp&) const = default;
};

// What a manifest records of an item of a folder, links not followed.
struct ItemInfo {
  FileStamp stamp;         // of a file
  bool executable = false;  // some execute bit is set (never on Windows)
  bool read_only = false;   // the owner may not write (on Windows: the read-only attribute)
  bool hidden = false;      // Windows' hidden attribute (never elsewhere)
};

// The information of the item at `path`. Raises std::system_error, with `context` before the
// system's text, when the system cannot give it.
ItemInfo InspectItem(const NativePathChar* path, const std::string& context);

// The stamp of an open file; 0, or the system's code when it cannot be read.
int StampOfOpenFile(const CheckedFile& file, FileStamp& stamp);
