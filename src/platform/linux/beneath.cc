#include "platform/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/linux/open_beneath.h"
#include "platform/linux/path_kind.h"
#include "platform/system_error.h"

namespace {

// The kernel resolves a path through at most this many links; the walk keeps the same limit.
constexpr int MaxLinks = 40;

// Cleared once openat2 turns out to be missing (kernels before 5.6, or a sandbox that
// refuses the call), so that it is not asked again.
std::atomic<bool> openat2_works{true};

// Closes a descriptor when it goes out of scope; -1 and the root (not owned) stay open.
struct Descriptor {
  int fd = -1;
  bool owned = false;
  Descriptor() = default;
  Descriptor(int fd_, bool owned_) : fd(fd_), owned(owned_) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd = other.fd;
      owned = other.owned;
      other.owned = false;
    }
    return *this;
  }
  ~Descriptor() { Reset(); }
  void Reset() {
    if (owned && fd >= 0) close(fd);
    owned = false;
    fd = -1;
  }
};

int OpenAt(int folder, const char* name, int flags) {
  int fd = -1;
  do {
    fd = openat(folder, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -errno : fd;
}

// The target of the link `name` in `folder`; errno when it cannot be read.
int ReadLinkAt(int folder, const char* name, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlinkat(folder, name, buffer.data(), buffer.size());
    if (length < 0) return errno;
    if (static_cast<size_t>(length) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(length));
      return 0;
    }
    buffer.resize(2 * buffer.size());
  }
}

bool IsLinkAt(int folder, const char* name) {
  struct stat info {};
  return fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Pushes the components of `path` so that its first one is taken next.
void PushComponents(std::vector<std::string>& pending, std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

// The status for a failed open: a path that names nothing is Missing without a code.
PathStatus FailedOpen(int code, bool outside) {
  if (outside) return {PathKind::Outside, 0, 0};
  if (code == ENOENT || code == ENOTDIR || code == ELOOP) return {};
  return {PathKind::Missing, 0, code};
}

}  // namespace

int OpenBeneathByWalk(int root, std::string_view relative, int flags, LinkRule rule, bool follow_last,
                      bool& outside) {
  outside = false;
  if (rule == LinkRule::Anywhere) return OpenAt(root, std::string(relative).c_str(), flags | (follow_last ? 0 : O_NOFOLLOW));
  // The folders from `root` to the current one, none of them a link: "..", goes back one
  // and opens the folder again from `root`, so that only one descriptor is held however
  // deep the path.
  std::vector<std::string> trail;
  Descriptor current(root, false);
  auto reopen_trail = [&]() -> int {
    Descriptor folder(root, false);
    for (const std::string& name : trail) {
      const int fd = OpenAt(folder.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
      if (fd < 0) return fd;
      folder = Descriptor(fd, true);
    }
    current = std::move(folder);
    return 0;
  };
  std::vector<std::string> pending;
  PushComponents(pending, relative);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (trail.empty()) {
        outside = true;
        return -EXDEV;
      }
      trail.pop_back();
      if (const int failed = reopen_trail(); failed < 0) return failed;
      continue;
    }
    const bool last = pending.empty();
    const int fd = last ? OpenAt(current.fd, name.c_str(), flags | O_NOFOLLOW)
                  : OpenAt(current.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
      if (last) return fd;
      current = Descriptor(fd, true);
      trail.push_back(name);
      continue;
    }
    // O_NOFOLLOW stops at a link with ELOOP (ENOTDIR when a folder was asked for).
    if ((fd != -ELOOP && fd != -ENOTDIR) || !IsLinkAt(current.fd, name.c_str())) return fd;
    if (last && !follow_last) return -ELOOP;
    if (rule == LinkRule::Refuse || ++links > MaxLinks) return -ELOOP;
    std::string target;
    if (const int failed = ReadLinkAt(current.fd, name.c_str(), target); failed != 0) return -failed;
    if (target.empty()) return -ENOENT;
    if (target.front() == '/') {
      outside = true;
      return -EXDEV;
    }
    PushComponents(pending, target);
  }
  // The path ended at a folder (a link to "." or ".." at the end): open it as asked.
  return OpenAt(current.fd, ".", flags);
}

int OpenBeneath(int root, std::string_view relative, int flags, LinkRule rule, bool follow_last, bool& outside) {
  outside = false;
  const std::string path(relative);
  const int last_flag = follow_last ? 0 : O_NOFOLLOW;
  if (rule == LinkRule::Anywhere) return OpenAt(root, path.c_str(), flags | last_flag);
  if (openat2_works.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | last_flag | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (rule == LinkRule::Refuse ? RESOLVE_NO_SYMLINKS : 0);
    for (;;) {
      const long fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      // EAGAIN: a rename raced with the lookup; EINTR: a signal.
      if (errno == EAGAIN || errno == EINTR) continue;
      if (errno == EXDEV) {
        outside = true;
        return -EXDEV;
      }
      if (errno != ENOSYS && errno != EPERM) return -errno;
      openat2_works.store(false, std::memory_order_relaxed);
      break;
    }
  }
  return OpenBeneathByWalk(root, relative, flags, rule, follow_last, outside);
}

BeneathRoot::BeneathRoot(const NativePathChar* folder, const std::string& context) : path(folder) {
  const int fd = OpenAt(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) RaiseSystemError(-fd, context);
  handle = fd;
}

BeneathRoot::~BeneathRoot() {
  if (handle != -1) close(static_cast<int>(handle));
}

PathStatus StatusBeneath(const BeneathRoot& root, NativePathView relative, LinkRule rule, bool follow_last) {
  bool outside = false;
  const int fd = OpenBeneath(static_cast<int>(root.handle), relative, O_PATH, rule, follow_last, outside);
  if (fd < 0) return FailedOpen(-fd, outside);
  const Descriptor open(fd, true);
  struct stat info {};
  if (fstat(fd, &info) != 0) return {PathKind::Missing, 0, errno};
  return {KindOf(info.st_mode), static_cast<uint64_t>(info.st_size), 0, info.st_mode & 07777u};
}

LinkTarget ReadLinkBeneath(const BeneathRoot& root, NativePathView relative, LinkRule rule) {
  bool outside = false;
  const int fd = OpenBeneath(static_cast<int>(root.handle), relative, O_PATH | O_NOFOLLOW, rule, false, outside);
  if (fd < 0) {
    const PathStatus status = FailedOpen(-fd, outside);
    return {false, {}, status.error};
  }
  const Descriptor open(fd, true);
  struct stat info {};
  if (fstat(fd, &info) != 0) return {false, {}, errno};
  if (!S_ISLNK(info.st_mode)) return {};
  LinkTarget link{true, {}, 0};
  // An empty name reads the link that the O_PATH descriptor holds.
  if (const int failed = ReadLinkAt(fd, "", link.target); failed != 0) return {false, {}, failed};
  return link;
}

BeneathLookup::~BeneathLookup() {
  if (folder_handle_ != -1) close(static_cast<int>(folder_handle_));
}

PathStatus BeneathLookup::OpenFolderOf(NativePathView relative) {
  const size_t cut = relative.rfind('/');
  const NativePathView folder = cut == NativePathView::npos ? NativePathView() : relative.substr(0, cut);
  if (folder_known_ && folder == folder_) return folder_status_;
  if (folder_handle_ != -1) close(static_cast<int>(folder_handle_));
  folder_handle_ = -1;
  folder_ = folder;
  folder_known_ = true;
  folder_status_ = {PathKind::Folder, 0, 0};
  if (folder.empty()) return folder_status_;
  bool outside = false;
  const int fd = OpenBeneath(static_cast<int>(root_.handle), folder, O_PATH | O_DIRECTORY, rule_, true, outside);
  if (fd < 0)
    folder_status_ = FailedOpen(-fd, outside);
  else
    folder_handle_ = fd;
  return folder_status_;
}

PathStatus BeneathLookup::Status(NativePathView relative, bool follow_last) {
  const PathStatus folder = OpenFolderOf(relative);
  if (folder.kind != PathKind::Folder) return folder;
  const int at = folder_handle_ != -1 ? static_cast<int>(folder_handle_) : static_cast<int>(root_.handle);
  const std::string name(relative.substr(folder_.empty() ? 0 : folder_.size() + 1));
  struct stat info {};
  // One component, no link followed: nothing outside the folder is looked at.
  if (fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return FailedOpen(errno, false);
  // A link at the end that is to be followed: the whole path, by the rule.
  if (S_ISLNK(info.st_mode) && follow_last) return StatusBeneath(root_, relative, rule_, true);
  return {KindOf(info.st_mode), static_cast<uint64_t>(info.st_size), 0, info.st_mode & 07777u};
}

LinkTarget BeneathLookup::ReadLink(NativePathView relative) {
  const PathStatus folder = OpenFolderOf(relative);
  if (folder.kind != PathKind::Folder) return {false, {}, folder.error};
  const int at = folder_handle_ != -1 ? static_cast<int>(folder_handle_) : static_cast<int>(root_.handle);
  const std::string name(relative.substr(folder_.empty() ? 0 : folder_.size() + 1));
  struct stat info {};
  if (fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    const PathStatus status = FailedOpen(errno, false);
    return {false, {}, status.error};
  }
  if (!S_ISLNK(info.st_mode)) return {};
  LinkTarget link{true, {}, 0};
  if (const int failed = ReadLinkAt(at, name.c_str(), link.target); failed != 0)
    return failed == EINVAL ? LinkTarget{} : LinkTarget{false, {}, failed};  // EINVAL: no longer a link
  return link;
}
