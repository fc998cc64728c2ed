#pragma once

#include "platform/file.h"
#include "store/frame_check.h"

// The bytes of an opened store file, as CheckStoredFrame reads them: a read that comes to
// the file's end before `count` bytes gives -1, the file having ended early.
FrameBytes FileFrameBytes(const File& file);
