#pragma once

#include <string_view>

#include "platform/beneath.h"

// The Linux resolver behind platform/beneath.h, shared by its users in this folder.

// Opens `relative` beneath the folder `root` with open(2) `flags`, links by `rule`, a link
// at the end followed only when `follow_last`. Gives the new descriptor, or -errno; -EXDEV
// with `outside` set when the rule stopped at a link that leads out. Uses openat2(2) with
// RESOLVE_BENEATH where the kernel has it, else OpenBeneathByWalk.
int OpenBeneath(int root, std::string_view relative, int flags, LinkRule rule, bool follow_last, bool& outside);

// The same, one component at a time: each folder opened with O_NOFOLLOW from the one before,
// and each link read and its target walked in turn, "..": back to the folder before, never
// above `root`.
int OpenBeneathByWalk(int root, std::string_view relative, int flags, LinkRule rule, bool follow_last, bool& outside);
