/*
 * Resolves a relative path beneath a root folder by text, one component at a time, following
 * symbolic links and junctions itself so that it sees where each one leads. ResolveBeneath works
 * from a stack of pending components and the path done so far; a link's target goes back on the
 * stack, and a path that leaves the root ends the walk as outside. The status and link lookups
 * resolve first and then ask about the resulting path, and BeneathLookup forwards to them with its
 * stored root and rule.
 */
#include "platform/beneath.h"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/native_text.h"
#include "platform/system_error.h"
#include "platform/windows/resolve_beneath.h"

namespace {

// The system follows at most 63 reparse points in one path; the walk keeps that limit.
constexpr int MaxLinks = 63;

constexpr ULONG RelativeLinkFlag = 1;  // SYMLINK_FLAG_RELATIVE

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// The reparse data of a symbolic link or a junction: the layouts of REPARSE_DATA_BUFFER,
// which MinGW's headers do not all have.
struct ReparseHeader {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  // Offsets and lengths are in bytes, and the offsets count from the start of the names, not of
  // the buffer.
  WORD substitute_offset, substitute_length, print_offset, print_length;
};

struct Link {
  bool is_link = false;
  bool relative = false;
  NativePath target;
  // Nonzero only when the system refused to say; with is_link false and 0 here, the path is to be
  // taken as it stands.
  DWORD error = 0;
};

// The link at `path`, not followed: a symbolic link or a junction; any other reparse point
// (a placeholder of a cloud folder, a deduplicated file) is the file it stands for.
Link ReadLink(const NativePath& path) {
  // Backup semantics let a folder be opened, and the reparse flag opens the link itself instead of
  // its target.
  const HANDLE opened =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return {false, false, {}, GetLastError()};
  const std::unique_ptr<void, HandleCloser> file(opened);
  std::vector<std::byte> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD returned = 0;
  if (!DeviceIoControl(file.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
    const DWORD code = GetLastError();
    return {false, false, {}, code == ERROR_NOT_A_REPARSE_POINT ? 0 : code};
  }
  ReparseHeader header{};
  if (returned < sizeof header) return {};
  std::memcpy(&header, buffer.data(), sizeof header);
  size_t names = sizeof header;  // a junction's names follow the header
  Link link;
  if (header.tag == IO_REPARSE_TAG_SYMLINK) {
    ULONG flags = 0;
    if (returned < sizeof header + sizeof flags) return {};
    std::memcpy(&flags, buffer.data() + sizeof header, sizeof flags);
    link.relative = flags & RelativeLinkFlag;
    names += sizeof flags;
  } else if (header.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return {};
  }
  // The header takes 16 bytes, so a symbolic link's names start at 20, after its flags, and a
  // junction's at 16. A symbolic link with offset 0 and length 22 needs 42 bytes returned and
  // gives 11 characters; the check keeps the copy within what the system delivered.
  const size_t first = names + header.substitute_offset, length = header.substitute_length;
  if (first + length > returned) return {};
  link.target.resize(length / sizeof(WCHAR));
  std::memcpy(link.target.data(), buffer.data() + first, link.target.size() * sizeof(WCHAR));
  // The system's internal form of an absolute target: \??\C:\folder.
  if (!link.relative && link.target.rfind(L"\\??\\", 0) == 0) link.target.erase(0, 4);
  link.is_link = true;
  return link;
}

// Pushes the components in reverse, so that the back of `pending` is the next to walk: "a\b" puts
// b in first, then a. Empty pieces from doubled separators go in too, and the walk skips them.
void PushComponents(std::vector<NativePath>& pending, NativePathView path) {
  std::vector<NativePath> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(L"\\/", start);
    if (end == NativePathView::npos) end = path.size();
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

// Equal without regard to case, as ordinal comparison defines it; different lengths never match.
bool SameText(NativePathView a, NativePathView b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
             CSTR_EQUAL;
}

NativePath FullPath(const NativePathChar* path) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // The result excludes the terminator when the text fits, and is the size needed when it does
    // not, so a result not below the buffer's size means another round with more room.
    const DWORD length = GetFullPathNameW(path, static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return path;
    if (length < buffer.size()) return NativePath(buffer.data(), length);
    buffer.resize(length + 1);
  }
}

}  // namespace

// With root C:\g and relative a\x, where a is a relative link to b, `done` stays C:\g when a is
// met, b is pushed above x, and the result is C:\g\b\x.
ResolvedPath ResolveBeneath(const BeneathRoot& root, NativePathView relative, LinkRule rule, bool follow_last) {
  NativePath done = root.path;
  if (rule == LinkRule::Anywhere) {
    AppendPathComponent(done, relative);
    return {done};
  }
  // The root with one separator after it, which every path beneath it starts with.
  NativePath prefix = root.path;
  if (prefix.empty() || prefix.back() != L'\\') prefix += L'\\';
  std::vector<NativePath> pending;
  PushComponents(pending, relative);
  int links = 0;
  while (!pending.empty()) {
    const NativePath name = std::move(pending.back());
    pending.pop_back();
    if (name.empty() || name == L".") continue;
    if (name == L"..") {
      // With `done` no longer than the root, there is no component left to take off, and ".."
      // would climb out.
      if (done.size() <= root.path.size()) return {{}, true, 0};
      done.erase(done.find_last_of(L'\\'));
      continue;
    }
    NativePath candidate = done;
    AppendPathComponent(candidate, name);
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    const bool last = pending.empty();
    // A component that cannot be looked at is appended as it is: the call that later uses the path
    // reports the reason. A link in last place stays unresolved unless the caller wants it
    // followed.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (last && !follow_last)) {
      done = std::move(candidate);
      continue;
    }
    const Link link = ReadLink(candidate);
    if (link.error != 0) return {{}, false, static_cast<int>(link.error)};
    if (!link.is_link) {
      done = std::move(candidate);
      continue;
    }
    // The count runs over the whole walk, not per component, so links that lead to each other end
    // here instead of looping.
    if (rule == LinkRule::Refuse || ++links > MaxLinks) return {{}, false, ERROR_CANT_RESOLVE_FILENAME};
    if (link.relative) {
      PushComponents(pending, link.target);
      continue;
    }
    const NativePath target = FullPath(link.target.c_str());
    // The prefix ends in a separator, so with root C:\game a target C:\game2\x does not pass as
    // beneath it.
    if (SameText(target, root.path) || SameText(NativePathView(target).substr(0, prefix.size()), prefix)) {
      // An absolute target restarts the walk at the root, and its remainder is pushed so that
      // links within it are checked as well.
      done = root.path;
      if (target.size() > prefix.size()) PushComponents(pending, NativePathView(target).substr(prefix.size()));
      continue;
    }
    return {{}, true, 0};
  }
  return {done};
}

BeneathRoot::BeneathRoot(const NativePathChar* folder, const std::string& context) {
  RequireFolder(folder, context);
  path = FullPath(folder);
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();  // "C:\" keeps its separator
}

BeneathRoot::~BeneathRoot() = default;

PathStatus StatusBeneath(const BeneathRoot& root, NativePathView relative, LinkRule rule, bool follow_last) {
  const ResolvedPath resolved = ResolveBeneath(root, relative, rule, follow_last);
  if (resolved.outside) return {PathKind::Outside, 0, 0};
  if (resolved.error != 0) return {PathKind::Missing, 0, resolved.error};
  return StatusOf(resolved.path.c_str(), follow_last);
}

LinkTarget ReadLinkBeneath(const BeneathRoot& root, NativePathView relative, LinkRule rule) {
  // The last component is not followed, since the link there is what is to be read.
  const ResolvedPath resolved = ResolveBeneath(root, relative, rule, false);
  if (resolved.outside) return {};
  if (resolved.error != 0) return {false, {}, resolved.error};
  return ReadLinkTarget(resolved.path.c_str());
}

// Windows resolves by text, with no folder handle to start from: each path is resolved whole.
BeneathLookup::~BeneathLookup() = default;

PathStatus BeneathLookup::OpenFolderOf(NativePathView) { return {PathKind::Folder, 0, 0}; }

PathStatus BeneathLookup::Status(NativePathView relative, bool follow_last) {
  return StatusBeneath(root_, relative, rule_, follow_last);
}

LinkTarget BeneathLookup::ReadLink(NativePathView relative) { return ReadLinkBeneath(root_, relative, rule_); }
