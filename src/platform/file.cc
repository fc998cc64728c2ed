/*
 * Passes ownership of one open handle between objects, fills a read from partial deliveries, and
 * raises a system code with the context, if any.
 */
#include "platform/file.h"

#include <stdexcept>
#include <utility>

#include "messages/messages.h"
#include "platform/system_error.h"

// What is the same on every platform; each platform opens, reads, writes and closes.

File::File(File&& other) noexcept
    : context(std::move(other.context)), status(other.status), handle(other.handle) {
  other.handle = -1;
}

File& File::operator=(File&& other) noexcept {
  // Moving a file onto itself would otherwise close the handle it is to keep.
  if (this != &other) {
    Close();
    context = std::move(other.context);
    status = other.status;
    handle = other.handle;
    other.handle = -1;
  }
  return *this;
}

void File::ReadExactlyAt(uint64_t offset, uint8_t* destination, uint32_t count) const {
  uint32_t done = 0;
  while (done < count) {
    const uint32_t delivered = ReadAt(offset + done, destination + done, count - done);
    // Zero leaves `done` unchanged, so the loop would never end.
    if (delivered == 0) throw std::range_error(UnexpectedEndOfFileMessage);
    done += delivered;
  }
}

void File::Raise(int code) const {
  if (context.empty()) RaiseSystemError(code);
  RaiseSystemError(code, context);
}
