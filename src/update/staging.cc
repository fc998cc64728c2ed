#include "update/staging.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "manifest/sha1.h"
#include "messages/messages.h"
#include "platform/native_text.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "update/update_names.h"

namespace {

constexpr char LockName[] = "lock";


}  // namespace

Staging::Staging(const FolderTree& tree) : tree_(tree) {
  const TreePath folder{NativeFromBytes(StagingFolderName)};
  // A run that was ending may remove the folder between the look and the lock, and on Windows
  // a folder that another run holds open or is removing refuses to be opened for a moment:
  // look again, a few times with a growing wait (at most about half a second in all), since
  // runs may come and go meanwhile.
  constexpr int Attempts = 12;
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) PauseMilliseconds(1u << std::min(attempt - 2, 6));
    try {
      const PathStatus status = tree_.Status(folder);
      if (status.error != 0) RaiseSystemError(status.error, StagingFolderName);
      if (status.kind != PathKind::Folder) {
        if (status.kind != PathKind::Missing) tree_.RemoveAll(folder);
        tree_.MakeFolder(folder);
      }
      // Only a regular file holds a lock: a link, a folder or anything else at its name is
      // no run's lock, and is replaced.
      const PathStatus lock_status = tree_.Status(Path(LockName));
      if (lock_status.kind != PathKind::File && lock_status.kind != PathKind::Missing) tree_.RemoveAll(Path(LockName));
      lock_ = tree_.TryLock(Path(LockName));
    } catch (const std::system_error&) {
      if (attempt == Attempts) throw;
      continue;
    }
    if (!lock_.held()) throw std::runtime_error(FolderLockedMessage);
    break;
  }
}

std::set<std::string> StagedLeftovers(const FolderTree& tree) {
  const TreePath folder{NativeFromBytes(StagingFolderName)};
  std::set<std::string> names;
  if (tree.Status(folder).kind != PathKind::Folder) return names;
  for (const FolderItem& bucket : tree.List(folder)) {
    if (bucket.kind != PathKind::Folder) continue;
    const std::string prefix = BytesFromNative(bucket.name);
    for (const FolderItem& item : tree.List({folder[0], bucket.name})) {
      const std::string name = BytesFromNative(item.name);
      if (item.kind == PathKind::File && name.compare(0, 2, prefix) == 0 && prefix.size() == 2) names.insert(name);
    }
  }
  return names;
}

TreePath StagedBucket(const std::string& name) {
  return {NativeFromBytes(StagingFolderName), NativeFromBytes(name.substr(0, 2))};
}

TreePath StagedPath(const std::string& name) {
  TreePath path = StagedBucket(name);
  path.push_back(NativeFromBytes(name));
  return path;
}

TreePath Staging::Path(const std::string& name) const {
  return {NativeFromBytes(StagingFolderName), NativeFromBytes(name)};
}

void Staging::Remove() {
  const TreePath folder{NativeFromBytes(StagingFolderName)};
  for (const FolderItem& item : tree_.List(folder))
    if (item.name != NativeFromBytes(LockName)) tree_.RemoveAll(Path(BytesFromNative(item.name)));
  tree_.RemoveLockFile(Path(LockName), lock_);
  // Another run may have made its lock here since this one's went: the folder is its now.
  (void)tree_.RemoveEmptyFolder(folder);
}

void Staging::Leave(bool quiet) {
  try {
    const TreePath folder{NativeFromBytes(StagingFolderName)};
    for (const FolderItem& item : tree_.List(folder)) {
      if (item.name == NativeFromBytes(LockName)) continue;
      // A subfolder that holds no staged copy goes; one that holds some keeps the folder.
      if (item.kind != PathKind::Folder || !tree_.RemoveEmptyFolder({folder[0], item.name})) return;
    }
    tree_.RemoveLockFile(Path(LockName), lock_);
    (void)tree_.RemoveEmptyFolder(folder);
  } catch (const std::exception&) {
    if (!quiet) throw;
  }
}

std::string StagedName(const std::string& key, const char* suffix) {
  return HexOf(Sha1Of(key.data(), key.size())) + suffix;
}
