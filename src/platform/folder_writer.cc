#include "platform/folder_writer.h"

#include <utility>

#include "platform/native_text.h"

// The owners' moves, the same on every platform; each platform closes its own handles.

TreeFile::TreeFile(TreeFile&& other) noexcept : context(std::move(other.context)), handle(other.handle) {
  other.handle = -1;
}

TreeFile& TreeFile::operator=(TreeFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle = other.handle;
    context = std::move(other.context);
    other.handle = -1;
  }
  return *this;
}

TreeFile::~TreeFile() { Close(); }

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
