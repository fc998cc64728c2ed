#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/frame_check.h"

// An input of the store target: a store file's bytes and the chunk they are checked against,
//
//   byte 0       bit 0: the chunk's size is given (as manifest-update reads a chunk), else
//                any the header gives (as manifest-store check reads a store);
//                bit 1: the chunk's SHA-1 is that of the content as a plain decode gives it
//                (so that intact frames are reached), else the 20 bytes below;
//                bit 2: reads fail from the middle of the file on
//   bytes 1-4    the chunk's size, little-endian, taken modulo MaxStoreInputChunk + 1
//   bytes 5-24   the chunk's SHA-1
//   frame        the rest of the input: the store file
//
// Inputs too short for their header are ignored.
inline constexpr uint32_t MaxStoreInputChunk = uint32_t{1} << 20;

struct StoreInputHow {
  bool size_given = true;
  bool sha_of_content = true;
  bool reads_fail = false;
  uint32_t chunk_size = 0;
  std::string sha = std::string(20, '\0');
};

// The input that checks `frame` as `how` says.
std::string StoreInput(const StoreInputHow& how, std::string_view frame);

// What one run over an input gave: the verdict, or Ignored.
enum class StoreOutcome { Ignored, Intact, Refused };

// Runs CheckStoredFrame over the input and aborts, so that the fuzzer reports it as a
// crash, when a promise breaks: the content reaches the sink in order, never beyond the
// chunk's size; an Intact verdict comes only for exactly the bytes a plain decode gives,
// of the chunk's size and SHA-1. Frames whose header claims more than MaxStoreInputChunk
// bytes are checked only with the chunk's size given, so that a run's output stays bounded.
StoreOutcome RunStoreInput(const uint8_t* data, size_t size);
