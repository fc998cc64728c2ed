/*
 * Reads a file into one block sized from the open handle, refusing MaxFileSize bytes or more
 * before allocating.
 */
#include "cli/read_whole_file.h"

#include <new>

#include "platform/file_handle.h"

ByteBuffer ReadWholeFile(const NativePathChar* path) {
  FileHandle file(path);
  const uint64_t size = file.Size();
  if (size >= MaxFileSize) throw std::bad_alloc();
  ByteBuffer buffer{LargeBlock(size), static_cast<uint32_t>(size)};
  file.ReadExactly(buffer.block.data(), buffer.size);
  file.Close();
  return buffer;
}
