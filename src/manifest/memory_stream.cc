#include "manifest/memory_stream.h"

#include <stdexcept>

#include "messages/messages.h"

const uint8_t* MemoryStream::Take(size_t n) {
  // Compared with what is left; cursor + n could wrap for a hostile length.
  if (n > static_cast<size_t>(end - cursor))
    throw std::out_of_range(BeyondEndOfStreamMessage);
  const uint8_t* taken = cursor;
  cursor += n;
  return taken;
}

uint32_t MemoryStream::ReadUInt32() { return DecodeUInt32(Take(4)); }
