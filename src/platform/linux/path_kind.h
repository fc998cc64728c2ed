#pragma once

#include <sys/stat.h>

#include "platform/path_status.h"

// The kind of item that a stat(2) mode gives, shared by this folder's files.
inline PathKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return PathKind::File;
  if (S_ISDIR(mode)) return PathKind::Folder;
  if (S_ISLNK(mode)) return PathKind::Link;
  return PathKind::Other;
}
