#pragma once

#include <cstdint>
#include <string>

#include "platform/native_path.h"
#include "platform/path_status.h"

// Paths resolved beneath a folder: a relative path is looked up under a folder held open,
// and a rule says what a symbolic link met on the way may do, so that a name taken from a
// file cannot reach anything beyond the folder.
//
// `relative` is made of components joined by NativeSeparator, none of them empty, "." or
// "..". Links are resolved the way the system resolves them, each target from the folder
// that holds the link.
//
// On Linux each path is opened beneath the folder's descriptor, one step that the rule
// guards (openat2 with RESOLVE_BENEATH, or a component at a time with O_NOFOLLOW). On
// Windows the promise is weaker: the path is checked a component at a time from the folder's
// full path and then used by its full text, so that a link put on the way between the check
// and the use is followed.
enum class LinkRule {
  // A link is followed while it stays beneath the folder. A target that is absolute, or
  // that climbs above the folder with "..", is not followed: the path is then Outside.
  Inside,
  // Every link is followed, wherever it leads.
  Anywhere,
  // No link is followed, on the way or at the end: the path gives the system's code for a
  // loop of links (ELOOP; on Windows ERROR_CANT_RESOLVE_FILENAME).
  Refuse,
};

// The folder that paths are resolved beneath, held open while the object lives.
struct BeneathRoot {
  // Raises std::system_error, with `context` before the system's text, unless `path` names
  // a folder (links followed): the system's code when it cannot be reached, else its code
  // for "not a folder".
  BeneathRoot(const NativePathChar* path, const std::string& context);
  BeneathRoot(const BeneathRoot&) = delete;
  BeneathRoot& operator=(const BeneathRoot&) = delete;
  ~BeneathRoot();

  intptr_t handle = -1;  // the open folder, where the system resolves beneath a handle
  NativePath path;       // the folder's full path, where the system resolves by text (Windows: not held open)
};

// The status of what is at `root`/`relative`, links on the way by `rule`. A link at the end
// is followed by the rule when `follow_last`, else reported as Link. Outside when the rule
// stopped at a link that leads out: nothing beyond it was looked at.
PathStatus StatusBeneath(const BeneathRoot& root, NativePathView relative, LinkRule rule, bool follow_last);

// The symbolic link at `root`/`relative` (the links before it by `rule`), as
// ReadLinkTarget gives it; nothing when the path leads outside.
LinkTarget ReadLinkBeneath(const BeneathRoot& root, NativePathView relative, LinkRule rule);

// StatusBeneath and ReadLinkBeneath for many paths in turn, as one thread looks at a block of
// names in stored order: the folder of the last path stays open, and a path in the same
// folder is looked up from it, one component, so that neighbours that share a folder cost no
// new open each. On Windows nothing stays open: each path is checked and looked at whole.
class BeneathLookup {
 public:
  BeneathLookup(const BeneathRoot& root, LinkRule rule) : root_(root), rule_(rule) {}
  BeneathLookup(const BeneathLookup&) = delete;
  BeneathLookup& operator=(const BeneathLookup&) = delete;
  ~BeneathLookup();

  PathStatus Status(NativePathView relative, bool follow_last);
  LinkTarget ReadLink(NativePathView relative);

 private:
  // Opens the folder of `relative`, unless it is the one open; its status when it is not a
  // folder that opened.
  PathStatus OpenFolderOf(NativePathView relative);

  const BeneathRoot& root_;
  const LinkRule rule_;
  NativePath folder_;  // relative to the root; empty for the root itself
  bool folder_known_ = false;
  intptr_t folder_handle_ = -1;
  PathStatus folder_status_;
};
