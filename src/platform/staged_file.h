#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/native_path.h"

// A new file, written whole under a name of its own and then renamed into place, so that no
// reader ever sees it half-written. Created exclusively (never over an existing file); removed
// again on destruction unless Renamed. Every failing call raises std::system_error with the
// system's code and `context` (the path that the user knows) before its text.
struct StagedFile {
  StagedFile(const NativePathChar* path, std::string context);
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Writes all `size` bytes, repeating requests that take less.
  void WriteAll(const uint8_t* data, size_t size);

  // Writes the file's data out to the disk, then closes it.
  void SyncAndClose();

  // Closes the file without a sync.
  void Close();

  // Renames the closed file to `target`, replacing what is there. The folder of `target` is
  // synced afterwards where the system allows it.
  void RenameOver(const NativePathChar* target);

  // Renames the closed file to `target` unless something is there already: then the staged
  // file is removed and the call returns false.
  bool RenameIfAbsent(const NativePathChar* target);

  NativePath path;
  std::string context;
  bool renamed = false;

 private:
  File file_;
};

// Writes `size` bytes as the new file `target`, never over what is there: true when this
// call put the file in place, false when something was there already. No reader ever sees it
// half-written: on Linux the bytes go to an unnamed file of the folder (O_TMPFILE), which gets
// its name only when whole, so that a killed run leaves nothing behind; where the file system
// has no unnamed files, and on Windows, to a StagedFile at `staged`, renamed when whole.
// Raises std::system_error with `context`.
bool WriteNewFile(const NativePathChar* target, const NativePathChar* staged, const uint8_t* data, size_t size,
                  const std::string& context);

// Makes the folder `path` unless it exists. Raises std::system_error with `context`.
void MakeFolder(const NativePathChar* path, const std::string& context);

// Removes the file at `path` if there is one, quietly: a staged file that a killed run left.
void RemoveLeftover(const NativePathChar* path) noexcept;

// The number of this process, to make staged names that no other process uses at once.
unsigned long CurrentProcessId();
