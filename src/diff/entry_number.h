#pragma once

#include <cstdint>

// Entries, and the records that hold them, go by their number in stored order, a uint32_t:
// a payload holds fewer than 2^31 of them. NoEntry stands where there is none: a record of
// NEW that no record of OLD matches, an entry of NEW without an OLD twin, one that shares
// nothing.
constexpr uint32_t NoEntry = UINT32_MAX;
