#pragma once

// File-system operations that tests need and the C++ library lacks.

#include <cstdint>
#include <string>

// Makes the file at `path` (created or truncated) `size` bytes long without writing data, as a
// sparse file where the file system has them. False when the file system does not hold a file
// of that size.
bool MakeSparseFile(const std::string& path, uint64_t size);

// Writes the file's data out to the disk; false when that fails.
bool SyncFile(const std::string& path);

// What a run could change about a file without changing its bytes: its size, the space
// allocated to it and its two time stamps (last write and last change of data or attributes);
// and which file it is (the inode number, or the file index on Windows).
struct FileState {
  uint64_t id = 0;
  uint64_t size = 0;
  uint64_t allocated = 0;  // 512-byte blocks on POSIX systems, bytes on Windows
  int64_t modified = 0;    // in the system's own units
  int64_t changed = 0;
  bool operator==(const FileState&) const = default;
};

// Raises std::runtime_error when the file's state cannot be read.
FileState ReadFileState(const std::string& path);

// The number of files this process has open: all its descriptors on POSIX systems; on
// Windows its handles to files on disk, leaving out those to other objects that the system
// opens for itself on first use of some functions and keeps.
int OpenHandleCount();

// Makes a named pipe (FIFO) at `path`; false where the system has none (Windows) or it fails.
bool MakeNamedPipe(const std::string& path);

// A small file system of `bytes` mounted at the folder `path` (a tmpfs on Linux), for tests
// of a full disk. Unmounted when destroyed. Where the system does not let the test make one
// (not root, no such file system, Windows), mounted() is false and `why` says why.
struct SmallFileSystem {
  SmallFileSystem(const std::string& path, uint64_t bytes);
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem();
  bool mounted() const { return mounted_; }
  std::string why;

 private:
  std::string path_;
  bool mounted_ = false;
};

// A file system that shares blocks between files (XFS with reflinks, on a loop device over
// a sparse image beside `path`) mounted at the folder `path`, for tests of block clones.
// Unmounted when destroyed. Where the system does not let the test make one (not root, no
// mkfs.xfs, no loop devices, Windows), mounted() is false and `why` says why.
struct SharingFileSystem {
  explicit SharingFileSystem(const std::string& path);
  SharingFileSystem(const SharingFileSystem&) = delete;
  SharingFileSystem& operator=(const SharingFileSystem&) = delete;
  ~SharingFileSystem();
  bool mounted() const { return mounted_; }
  std::string why;

 private:
  std::string path_;
  bool mounted_ = false;
};
