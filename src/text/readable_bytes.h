#pragma once

#include <cstdint>
#include <string>

// `bytes` in a unit people read: "512 B", "1.5 KiB", "12.0 GiB" (powers of 1024, one decimal).
std::string ReadableBytes(uint64_t bytes);
