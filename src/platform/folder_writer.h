#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/folder_listing.h"
#include "platform/native_path.h"
#include "platform/path_status.h"

// Reading and writing beneath one folder, never through a symbolic link: every component
// below the folder is opened without following links (on Linux openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else one component at a
// time with O_NOFOLLOW). Whatever a link points at, nothing is read, written, created,
// renamed or removed through it.
//
// On Windows the promise is weaker: no folder is held open, each folder on the way is
// checked for a reparse point and the item is then reached by its full path, so that a link
// that another process puts on the way between the check and the use is followed. Only the
// last component is opened without following a link (FILE_FLAG_OPEN_REPARSE_POINT), and only
// where an open takes that flag (OpenRead, OpenWrite); the other calls act on the full path.
//
// A path below the folder is its components, each one name with no separator, checked
// safe by the caller.
using TreePath = std::vector<NativePath>;

// True when what Status found already has `mode`, so that setting it would change nothing.
bool HasMode(const PathStatus& status, const FileMode& mode);

// The lock of a folder while a run works on it: held until destroyed, and released by the
// system when the process dies, however it dies.
struct TreeLock {
  TreeLock() = default;
  TreeLock(TreeLock&& other) noexcept;
  TreeLock& operator=(TreeLock&& other) noexcept;
  TreeLock(const TreeLock&) = delete;
  TreeLock& operator=(const TreeLock&) = delete;
  ~TreeLock();
  void Release() noexcept;
  bool held() const { return handle != -1; }

 private:
  friend struct FolderTree;  // which takes it
  intptr_t handle = -1;      // as in File
};

// The folder a run writes, opened once. Methods raise std::system_error with the tree
// path (components joined with '/') before the system's text, unless they say otherwise.
struct FolderTree {
  // Opens the folder at `root`, which the user named (a link to it is followed). With
  // `create`, a missing folder is made first (mode 0755); its parent must exist.
  FolderTree(const NativePath& root, bool create);
  FolderTree(const FolderTree&) = delete;
  FolderTree& operator=(const FolderTree&) = delete;
  ~FolderTree();

  // What stands at `path`, links not followed anywhere, with its mode_bits. Where a
  // component on the way is a link, a file or anything but a folder, nothing can stand there
  // until it is replaced: kind is Missing.
  PathStatus Status(const TreePath& path) const;
  // The target of the link at `path`; `error` set when it is no link or cannot be read.
  LinkTarget ReadLink(const TreePath& path) const;
  // Opens a regular file to read, the tree path its context; a link, a folder, a pipe or a device there raises, and is
  // looked at without being opened.
  File OpenRead(const TreePath& path) const;
  // Opens a regular file that is there to read and write, the same; a link, a folder or a device
  // there raises.
  File OpenWrite(const TreePath& path) const;
  // Makes a new empty file, read-write; anything already there raises, or with `replace` is
  // removed first (with all it holds: links removed, never entered).
  File Create(const TreePath& path, bool replace = false) const;
  void MakeFolder(const TreePath& path) const;  // mode 0755
  // Makes a symbolic link with `target`, the text as stored; raises where the system
  // cannot make one.
  void MakeLink(const TreePath& path, const std::string& target) const;
  // Removes a file, a link (never what it names) or an empty folder.
  void Remove(const TreePath& path) const;
  // Removes the folder at `path` when it is empty (true too when nothing is there any more);
  // false, and nothing removed, when it is not (or, on Windows, another process holds it open).
  bool RemoveEmptyFolder(const TreePath& path) const;
  // Removes what is at `path` with all that it holds; links inside are removed, not entered.
  // The descriptors it holds are few, however deep the folders go.
  void RemoveAll(const TreePath& path) const;
  // Renames `from` to `to`, replacing a file or link at `to` in one step; written through
  // to the disk where the system offers that.
  void Rename(const TreePath& from, const TreePath& to) const;
  void SetMode(const TreePath& path, const FileMode& mode) const;  // a regular file's
  // Writes a folder's entries out to the disk (where the system can: not on Windows).
  void SyncFolder(const TreePath& path) const;
  // Writes every file of the file system that holds the tree out to the disk at once, data
  // and sizes (syncfs on Linux): one wait for many files made, in place of a sync of each.
  // Where the system has no such call (Windows), CanSyncAll is false and SyncAll does
  // nothing: each file is to be synced itself.
  bool CanSyncAll() const;
  void SyncAll() const;
  std::vector<FolderItem> List(const TreePath& path) const;
  // Takes the lock in the file at `path` (created when missing) when no other process
  // holds it; an unheld TreeLock when one does.
  TreeLock TryLock(const TreePath& path) const;
  // Removes the lock file at `path` and releases `lock`, in the order in which no other
  // process can take a lock on a file that is about to go.
  void RemoveLockFile(const TreePath& path, TreeLock& lock) const;

  NativePath root;
  intptr_t handle = -1;

 private:
  File OpenRegular(const TreePath& path, bool write) const;  // OpenRead, OpenWrite
};

// The key under which names that the file system takes for one are equal: the name itself
// where names differ by case (Linux), its upper-case form where the file system folds case
// (Windows). `name` is bytes (UTF-8 on Windows).
std::string FoldedName(const std::string& name);

// True where FoldedName gives every name back as it is (Linux): a name is then its own key.
extern const bool NamesAreTheirKeys;

// `path` as text for messages: the components joined with '/', as bytes.
std::string TreePathText(const TreePath& path);
