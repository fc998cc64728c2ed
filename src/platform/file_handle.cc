#include "platform/file_handle.h"

#include <stdexcept>

void FileHandle::ReadExactly(uint8_t* destination, uint32_t count) const {
  uint32_t done = 0;
  while (done < count) {
    const uint32_t delivered = Read(destination + done, count - done);
    if (delivered == 0) throw std::range_error("unexpected end of file");
    done += delivered;
  }
}
