/*
 * Adapts a File to FrameBytes by repeating short reads until the count is met; the function
 * returned holds a reference, so `file` must outlive it.
 */
#include "store/file_frame_bytes.h"

FrameBytes FileFrameBytes(const File& file) {
  return [&file](uint64_t offset, uint8_t* destination, uint32_t count) {
    while (count > 0) {
      const File::Outcome outcome = file.TryReadAt(offset, destination, count);
      if (outcome.error != 0) return outcome.error;
      if (outcome.delivered == 0) return -1;
      offset += outcome.delivered;
      destination += outcome.delivered;
      count -= outcome.delivered;
    }
    return 0;
  };
}
