#pragma once

#include <cstdint>

#include "platform/file_handle.h"

// One positioned read request of up to `count` bytes at `offset` of `file` into
// `destination`; returns the count delivered, 0 at the end of the file. It leaves the file
// position alone, so that several threads may read one file at once. Interrupted requests
// are repeated; a failing one raises std::system_error (RaiseLastSystemError).
uint32_t ReadAt(const FileHandle& file, uint64_t offset, uint8_t* destination, uint32_t count);
