#include "platform/path_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/linux/path_kind.h"
#include "platform/system_error.h"

const bool FilePermissionBits = true;

PathStatus StatusOf(const NativePathChar* path, bool follow_links) {
  struct stat info {};
  if ((follow_links ? stat(path, &info) : lstat(path, &info)) != 0) {
    // A missing component, a file where a folder should be, a link that leads nowhere or
    // round in a loop: the path names nothing.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return {};
    return {PathKind::Missing, 0, errno};
  }
  return {KindOf(info.st_mode), static_cast<uint64_t>(info.st_size), 0};
}

bool NamesNothingThere(int code) { return code == ENOENT || code == ENOTDIR || code == ELOOP; }

void RequireFolder(const NativePathChar* path, const std::string& context) {
  struct stat info {};
  if (stat(path, &info) != 0) RaiseSystemError(errno, context);
  if (!S_ISDIR(info.st_mode)) RaiseSystemError(ENOTDIR, context);
}

LinkTarget ReadLinkTarget(const NativePathChar* path) {
  struct stat info {};
  if (lstat(path, &info) != 0) return {false, {}, errno == ENOENT || errno == ENOTDIR ? 0 : errno};
  if (!S_ISLNK(info.st_mode)) return {};
  // The size that lstat gives may be 0 (some file systems) or stale: grow until the target fits.
  std::vector<char> target(info.st_size > 0 ? static_cast<size_t>(info.st_size) + 1 : 256);
  for (;;) {
    const ssize_t length = readlink(path, target.data(), target.size());
    if (length < 0) return errno == EINVAL ? LinkTarget{} : LinkTarget{false, {}, errno};  // EINVAL: no longer a link
    if (static_cast<size_t>(length) < target.size())
      return {true, std::string(target.data(), static_cast<size_t>(length)), 0};
    target.resize(2 * target.size());
  }
}
