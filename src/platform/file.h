#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/beneath.h"
#include "platform/native_path.h"
#include "platform/path_status.h"

// How a file made or kept by the tool is to be left: on POSIX systems 0644, 0755 when
// executable, without write bits when read-only (whatever the umask); on Windows the
// read-only and hidden attributes.
struct FileMode {
  bool executable = false;
  bool read_only = false;
  bool hidden = false;
};

// One open file, or none: the owner of every file handle that reads or writes bytes.
//
// The opens and calls that raise throw std::system_error with the system's code, and with
// `context` before the system's text when `context` is not empty (what() is then
// "CONTEXT: TEXT", else the system's own text). The Try forms raise nothing: where what
// the system says is a finding about the file, not an error of the run, they give its code.
// Positioned reads and writes leave the file position alone, so that several threads may
// use one file at once.
struct File {
  File() = default;

  // Opens an existing file for reading, other readers allowed; never creates one. A folder
  // is refused here, whatever the system would let a read of it do. Raises, with no context.
  explicit File(const NativePathChar* path);

  // Try form: opens what is at `root`/`relative` for reading, links by `rule` (the last one
  // followed too), other programs' readers and writers allowed. The open never waits (a
  // pipe or a device put in the file's place opens at once), and what was opened is looked
  // at through the open handle: `status` is File with its size when a regular file opened,
  // another kind when something else is there (nothing may be read then), or the system's
  // code when the open failed. On Windows the path is checked by the rule and then opened by
  // its full path, so that a link put on the way meanwhile is followed (see beneath.h).
  File(const BeneathRoot& root, NativePathView relative, LinkRule rule);

  // Try form: the same for the file at `path`, a link at its end not followed (what stands
  // there is then not a regular file), for a program that walks a folder of its own.
  static File TryOpen(const NativePathChar* path);

  // Opens the file at `path` for writing alone: created, or truncated when it exists, with no
  // sharing restriction towards other programs. Raises, with no context.
  static File CreateOrTruncate(const NativePathChar* path);

  // Makes a new file at `path` for writing, exclusively: never over an existing one, and
  // never through a link at its end. Raises, with `context`.
  static File CreateNew(const NativePathChar* path, std::string context);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  // True when a Try open found a regular file and opened it.
  bool is_open() const { return handle != -1 && status.kind == PathKind::File; }

  uint64_t Size() const;

  // One positioned read request of up to `count` bytes at `offset`; returns the count
  // delivered, 0 at the end of the file. Interrupted requests are repeated.
  uint32_t ReadAt(uint64_t offset, uint8_t* destination, uint32_t count) const;

  // Reads exactly `count` bytes at `offset`, repeating requests that deliver less until the
  // file ends. Raises std::range_error("unexpected end of file") when the file ends first.
  void ReadExactlyAt(uint64_t offset, uint8_t* destination, uint32_t count) const;

  // Try form of ReadAt: `delivered` is 0 at the end of the file, `error` the system's code
  // when the read failed.
  struct Outcome {
    uint32_t delivered = 0;
    int error = 0;
  };
  Outcome TryReadAt(uint64_t offset, uint8_t* destination, uint32_t count) const;

  // Try form: the kind and size of the open file now, or the system's code.
  PathStatus Current() const;

  // Writes all `count` bytes at `offset`, or raises.
  void WriteAt(uint64_t offset, const uint8_t* data, uint32_t count) const;

  // Writes all `size` bytes at the file's position, repeating requests that take less, for a
  // file that may be no regular file (a report sent to a pipe or a device). A request that
  // takes no byte and reports no error raises too, with the system's code for an I/O error.
  void WriteAll(const void* data, size_t size) const;

  // Copies `size` bytes at `from` in `source` to `to` in this file without passing them
  // through the process: Shared when the range now shares the source's blocks on the disk
  // (a clone), Copied when the system copied the bytes itself, None when it cannot copy so
  // between these files (the caller then copies by reads and writes). Raises on a failed
  // write.
  enum class Copy { None, Shared, Copied };
  Copy CopyRangeFrom(const File& source, uint64_t from, uint64_t to, uint64_t size) const;

  // True when the `size` bytes at `to` in this file are held in the very blocks on the disk
  // that hold the bytes at `from` in `source`, after what was written to `source` reached
  // the disk. Blocks that two files share are never written in place (a write to either
  // file moves it to blocks of its own), so while this holds both ranges have the same
  // bytes. False whenever the system cannot tell: a hole, a range not yet on the disk,
  // blocks the file system does not mark as shared, a file system that does not say.
  bool SharesBlocksWith(const File& source, uint64_t from, uint64_t to, uint64_t size) const;

  // Has the system make the pages that will hold the `size` bytes at `offset` before they
  // are written. A write makes the pages it lacks under the file's lock, one thread at a
  // time, and where making a page is dear (memory handed back to a virtual machine's host
  // must be fetched again) threads that each ready their own range first make them at
  // once. Only a hint: nothing fails.
  void ReadyPages(uint64_t offset, uint64_t size) const;

  // Starts writing the `size` bytes at `offset` out to the disk, not waiting for them, so
  // that a Sync that follows has less left to wait for. Only a hint: nothing fails.
  void StartWriteOut(uint64_t offset, uint64_t size) const;

  // The number of names the file has (hard links), this one included.
  uint32_t Links() const;

  void SetSize(uint64_t size) const;
  void SetMode(const FileMode& mode) const;
  void Sync() const;  // the data and the size on the disk

  // Closes the file if one is held; a second call does nothing.
  void Close() noexcept;

  // Closes the file that is held; raises when the system reports that the close failed.
  void CloseChecked();

  // The descriptor, or the Windows HANDLE as an integer, for the platform's own files: -1
  // (the invalid value of both) when no file is held.
  intptr_t native_handle() const { return handle; }

  std::string context;  // the path, for error texts
  PathStatus status;    // what a Try open found

 private:
  friend struct FolderTree;  // which opens the files beneath it
  [[noreturn]] void Raise(int code) const;
  intptr_t handle = -1;
};
