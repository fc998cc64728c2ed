/*
 * Builds an exact-length read out of partial ones.
 */
#include "platform/file_handle.h"

#include <stdexcept>

#include "messages/messages.h"

void FileHandle::ReadExactlyAt(uint64_t offset, uint8_t* destination, uint32_t count) const {
  uint32_t done = 0;
  while (done < count) {
    // After 4 of 10 bytes, this asks for 6 at offset + 4.
    const uint32_t delivered = ReadAt(offset + done, destination + done, count - done);
    if (delivered == 0) throw std::range_error(UnexpectedEndOfFileMessage);
    done += delivered;
  }
}
