#pragma once

#include "platform/beneath.h"

// The Windows resolver behind platform/beneath.h, shared by its users in this folder.
// Windows opens by full path: the path is walked a component at a time from the root's full
// path, and each reparse point that is a link (a symbolic link or a junction) is read and its
// target walked in turn under `rule`.
struct ResolvedPath {
  NativePath path;       // the full path to open, with no link left on the way
  bool outside = false;  // the rule stopped at a link that leads out
  int error = 0;         // the system's code when a link could not be read or followed
};
ResolvedPath ResolveBeneath(const BeneathRoot& root, NativePathView relative, LinkRule rule, bool follow_last);
