#include "platform/folder_writer.h"

#include <utility>

#include "platform/native_text.h"

// The lock's moves, the same on every platform; each platform releases its own handle.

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

std::string TreePathText(const TreePath& path) {
  std::string text;
  for (const NativePath& component : path) {
    if (!text.empty()) text += '/';
    text += BytesFromNative(component);
  }
  return text;
}
