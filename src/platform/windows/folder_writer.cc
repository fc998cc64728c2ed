#include "platform/folder_writer.h"

#include <windows.h>

#include <utility>

#include "platform/native_text.h"
#include "platform/system_error.h"

// Windows has no call that opens a path beneath a folder without following reparse points
// on the way, so each folder on the way is looked at first: one that is a reparse point (a
// symbolic link, a junction) or no folder blocks the path, and the last component is opened
// with FILE_FLAG_OPEN_REPARSE_POINT, so that a link there is the link itself.

namespace {

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

[[noreturn]] void RaiseLast(const std::string& context) {
  RaiseSystemError(static_cast<int>(GetLastError()), context);
}

// The codes that mean nothing stands at the path. Callers treat them as absence, and other codes
// as a failure to find out.
bool NamesNothing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_DIRECTORY || code == ERROR_BAD_NETPATH;
}

NativePath Join(const NativePath& root, const TreePath& path, size_t count) {
  NativePath joined = root;
  for (size_t i = 0; i < count; ++i) AppendPathComponent(joined, path[i]);
  return joined;
}

// What the folders on the way to the last component of `path` are: 0 when every one is a
// folder and no reparse point; else the system's code, ERROR_PATH_NOT_FOUND for one that is
// missing and ERROR_CANT_ACCESS_FILE for one that blocks the path.
DWORD CheckWay(const NativePath& root, const TreePath& path) {
  NativePath prefix = root;
  // Leaves out the last component, which is the caller's to judge: for a, b, c it looks at root\a
  // and root\a\b. Written as i + 1 < size, the test also holds for an empty path, where size - 1
  // would wrap around.
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    AppendPathComponent(prefix, path[i]);
    const DWORD attributes = GetFileAttributesW(prefix.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = GetLastError();
      // The several codes for absence become one, so that callers need to compare with a single
      // value.
      return NamesNothing(code) ? ERROR_PATH_NOT_FOUND : code;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return ERROR_CANT_ACCESS_FILE;
  }
  return 0;
}

// The full path of `path`, its way checked; raises when the way is blocked or missing.
NativePath Reach(const NativePath& root, const TreePath& path) {
  const DWORD code = CheckWay(root, path);
  if (code != 0) RaiseSystemError(static_cast<int>(code), TreePathText(path));
  return Join(root, path, path.size());
}

// The reparse test comes first because a junction or a link to a folder has the directory
// attribute too. Any reparse point counts as a link here, whatever its tag.
PathKind KindOf(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
  return PathKind::File;
}

// A read-only file can be neither replaced nor removed: the attribute goes first.
void ClearReadOnly(const NativePath& full) {
  // Failures are not reported here: the delete or replace that follows meets the same obstacle and
  // raises.
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(full.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
}

// Changes the read-only and hidden bits and keeps the others. The normal attribute is valid only
// by itself, so it is taken out first and returned only when nothing else is left: with neither
// flag wanted, read-only plus archive (0x21) becomes archive (0x20), and read-only alone (0x01)
// becomes normal (0x80).
DWORD WithMode(DWORD attributes, const FileMode& mode) {
  attributes &= ~DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NORMAL};
  if (mode.read_only) attributes |= FILE_ATTRIBUTE_READONLY;
  if (mode.hidden) attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

// The items of the folder at `path`, all of them: raises std::system_error, with `context`
// before the system's text, when it cannot be listed to its end.
std::vector<FolderItem> ListWhole(const NativePathChar* path, const std::string& context) {
  FolderListing listing = ListFolder(path);
  if (listing.error != 0) RaiseSystemError(listing.error, context);
  return std::move(listing.items);
}

// Removes depth first, since the system removes only empty folders. An item that is already gone
// counts as removed, and the context grows by a name at each level, so that an error names the
// inner item that failed.
void RemoveTree(const NativePath& full, const std::string& context) {
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (NamesNothing(GetLastError())) return;
    RaiseLast(context);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // The folder is listed to its end before the first removal, so deleting does not disturb a
    // running search.
    for (const FolderItem& item : ListWhole(full.c_str(), context)) {
      NativePath inner = full;
      AppendPathComponent(inner, item.name);
      RemoveTree(inner, context + "/" + BytesFromNative(item.name));
    }
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // A link to a folder is removed as a folder, never entered.
    if (!RemoveDirectoryW(full.c_str())) RaiseLast(context);
  } else {
    ClearReadOnly(full);
    if (!DeleteFileW(full.c_str())) RaiseLast(context);
  }
}

}  // namespace

// A file's attributes are set by the rule of the tree's modes, WithMode.
void File::SetMode(const FileMode& mode) const {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(Handle(handle), FileBasicInfo, &basic, sizeof basic)) RaiseLast(context);
  basic.FileAttributes = WithMode(basic.FileAttributes, mode);
  if (!SetFileInformationByHandle(Handle(handle), FileBasicInfo, &basic, sizeof basic)) RaiseLast(context);
}

// Closing the handle is what gives up the lock, because TryLock holds it by having the file open
// unshared.
void TreeLock::Release() noexcept {
  if (handle != -1) CloseHandle(Handle(handle));
  handle = -1;
}

FolderTree::FolderTree(const NativePath& path, bool create) : root(path) {
  const std::string context = BytesFromNative(path);
  if (create && !CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    RaiseLast(context);
  // "Already exists" is also the answer when a plain file has the name, so what stands there is
  // checked whether or not the folder was just made.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) RaiseLast(context);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) RaiseSystemError(ERROR_DIRECTORY, context);
}

FolderTree::~FolderTree() = default;

PathStatus FolderTree::Status(const TreePath& path) const {
  const DWORD code = CheckWay(root, path);
  if (code == ERROR_PATH_NOT_FOUND) return {};
  if (code == ERROR_CANT_ACCESS_FILE) return {};  // the way is blocked
  if (code != 0) return {PathKind::Missing, 0, static_cast<int>(code)};
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Join(root, path, path.size()).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    if (NamesNothing(error)) return {};
    return {PathKind::Missing, 0, static_cast<int>(error)};
  }
  const PathKind kind = KindOf(data.dwFileAttributes);
  const uint64_t size = kind == PathKind::File ? (uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow) : 0;
  return {kind, size, 0, data.dwFileAttributes};
}

bool HasMode(const PathStatus& status, const FileMode& mode) {
  return WithMode(status.mode_bits, mode) == status.mode_bits;
}

LinkTarget FolderTree::ReadLink(const TreePath& path) const {
  const DWORD code = CheckWay(root, path);
  if (code != 0) return {false, {}, static_cast<int>(code)};
  return ReadLinkTarget(Join(root, path, path.size()).c_str());
}

File FolderTree::OpenRegular(const TreePath& path, bool write) const {
  const DWORD access = write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const NativePath full = Reach(root, path);
  File file;
  file.context = TreePathText(path);
  const HANDLE opened = CreateFileW(full.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) RaiseLast(file.context);
  file.handle = reinterpret_cast<intptr_t>(opened);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag)) RaiseLast(file.context);
  if (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    RaiseSystemError(ERROR_CANT_ACCESS_FILE, file.context);
  if (GetFileType(opened) != FILE_TYPE_DISK) RaiseSystemError(ERROR_INVALID_FUNCTION, file.context);
  return file;
}

File FolderTree::Create(const TreePath& path, bool replace) const {
  const NativePath full = Reach(root, path);
  File file;
  file.context = TreePathText(path);
  HANDLE created = INVALID_HANDLE_VALUE;
  for (bool replaced = false;;) {
    created = CreateFileW(full.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created != INVALID_HANDLE_VALUE || !replace || replaced) break;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    RemoveAll(path);
    replaced = true;
  }
  if (created == INVALID_HANDLE_VALUE) RaiseLast(file.context);
  file.handle = reinterpret_cast<intptr_t>(created);
  return file;
}

void FolderTree::MakeFolder(const TreePath& path) const {
  // A folder that exists already is an error here, unlike in the constructor.
  if (!CreateDirectoryW(Reach(root, path).c_str(), nullptr)) RaiseLast(TreePathText(path));
}

void FolderTree::MakeLink(const TreePath& path, const std::string& target) const {
  const NativePath full = Reach(root, path);
  // Without the privilege to make links, Windows 10 and later make them in developer mode.
  constexpr DWORD AllowUnprivileged = 0x2;
  if (!CreateSymbolicLinkW(full.c_str(), NativeFromBytes(target).c_str(), AllowUnprivileged))
    RaiseLast(TreePathText(path));
}

// Removes a single item, and raises when it is missing or is a folder that still has contents; a
// link goes without its target being touched.
void FolderTree::Remove(const TreePath& path) const {
  const NativePath full = Reach(root, path);
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) RaiseLast(TreePathText(path));
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (!RemoveDirectoryW(full.c_str())) RaiseLast(TreePathText(path));
    return;
  }
  ClearReadOnly(full);
  if (!DeleteFileW(full.c_str())) RaiseLast(TreePathText(path));
}

bool FolderTree::RemoveEmptyFolder(const TreePath& path) const {
  if (RemoveDirectoryW(Reach(root, path).c_str()) || NamesNothing(GetLastError())) return true;
  // Not empty, or held open by another run that is starting in it.
  if (GetLastError() == ERROR_DIR_NOT_EMPTY || GetLastError() == ERROR_SHARING_VIOLATION) return false;
  RaiseLast(TreePathText(path));
}

void FolderTree::RemoveAll(const TreePath& path) const {
  const DWORD code = CheckWay(root, path);
  // A missing folder on the way means there is nothing to remove, which is success; a blocked way
  // raises, so nothing behind a link is deleted.
  if (code == ERROR_PATH_NOT_FOUND) return;
  if (code != 0) RaiseSystemError(static_cast<int>(code), TreePathText(path));
  RemoveTree(Join(root, path, path.size()), TreePathText(path));
}

void FolderTree::Rename(const TreePath& from, const TreePath& to) const {
  const NativePath source = Reach(root, from);
  const NativePath target = Reach(root, to);
  // A read-only file at the target would make the replacement fail. The source keeps its
  // attributes.
  ClearReadOnly(target);
  // Write-through holds the call back until the move has reached the disk; SyncFolder does nothing
  // here that could do so afterwards.
  if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    RaiseLast(TreePathText(to));
}

void FolderTree::SetMode(const TreePath& path, const FileMode& mode) const {
  const NativePath full = Reach(root, path);
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) RaiseLast(TreePathText(path));
  // Setting attributes by path is kept to plain files: links and folders are refused before
  // anything changes.
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    RaiseSystemError(ERROR_CANT_ACCESS_FILE, TreePathText(path));
  const DWORD wanted = WithMode(attributes, mode);
  if (wanted != attributes && !SetFileAttributesW(full.c_str(), wanted)) RaiseLast(TreePathText(path));
}

void FolderTree::SyncFolder(const TreePath&) const {}  // folders cannot be flushed on Windows

// No call flushes a whole volume's files for a user: each file is synced itself.
bool FolderTree::CanSyncAll() const { return false; }

void FolderTree::SyncAll() const {}

// Raises when the listing breaks off, so the caller never takes part of a folder for the whole.
std::vector<FolderItem> FolderTree::List(const TreePath& path) const {
  const DWORD code = CheckWay(root, path);
  if (code != 0) RaiseSystemError(static_cast<int>(code), TreePathText(path));
  return ListWhole(Join(root, path, path.size()).c_str(), TreePathText(path));
}

TreeLock FolderTree::TryLock(const TreePath& path) const {
  const NativePath full = Reach(root, path);
  // Opened with no sharing at all: a second run's open fails until the first one's handle
  // closes, which the system does when the process ends, however it ends.
  const HANDLE file = CreateFileW(full.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  TreeLock lock;
  if (file == INVALID_HANDLE_VALUE) {
    // Another holder is an expected outcome: the lock comes back without a handle. Other failures
    // raise, so that they are not mistaken for a lock that is held.
    if (GetLastError() == ERROR_SHARING_VIOLATION) return lock;
    RaiseLast(TreePathText(path));
  }
  lock.handle = reinterpret_cast<intptr_t>(file);
  return lock;
}

void FolderTree::RemoveLockFile(const TreePath& path, TreeLock& lock) const {
  // An open file cannot be removed here: the lock goes first. A run that takes the lock
  // meanwhile keeps its file.
  const NativePath full = Reach(root, path);
  lock.Release();
  if (DeleteFileW(full.c_str())) return;
  // Another run has taken the lock meanwhile (the file is open), is removing it, or has
  // already ended and removed it with the staging folder: the file is no longer this run's.
  const DWORD error = GetLastError();
  if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && !NamesNothing(error))
    RaiseLast(TreePathText(path));
}

const bool NamesAreTheirKeys = false;

// Gives names that differ only in case the same text, by raising them to upper case as UTF-16:
// "Data.pak" and "DATA.PAK" both become "DATA.PAK".
std::string FoldedName(const std::string& name) {
  NativePath wide = NativeFromBytes(name);
  if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return BytesFromNative(wide);
}
