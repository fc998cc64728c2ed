#include "platform/folder_writer.h"

#include <utility>

#include "platform/native_text.h"

// What is the same on every platform: the lock's moves (each platform releases its own
// handle), the two opens of a regular file, a tree path's text.

TreeLock::TreeLock(TreeLock&& other) noexcept : handle(other.handle) { other.handle = -1; }

TreeLock& TreeLock::operator=(TreeLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle = other.handle;
    other.handle = -1;
  }
  return *this;
}

TreeLock::~TreeLock() { Release(); }

File FolderTree::OpenRead(const TreePath& path) const { return OpenRegular(path, false); }

File FolderTree::OpenWrite(const TreePath& path) const { return OpenRegular(path, true); }

std::string TreePathText(const TreePath& path) {
  std::string text;
  for (const NativePath& component : path) {
    if (!text.empty()) text += '/';
    text += BytesFromNative(component);
  }
  return text;
}
