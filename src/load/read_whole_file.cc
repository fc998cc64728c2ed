#include "load/read_whole_file.h"

#include <algorithm>
#include <new>

#include "pipeline/parallel.h"
#include "platform/file.h"

namespace {

// A thread pays for itself from this many bytes of the file on.
constexpr size_t MinBytesPerThread = size_t{4} << 20;

}  // namespace

ByteBuffer ReadWholeFile(const NativePathChar* path) {
  File file(path);
  const uint64_t size = file.Size();
  if (size >= MaxFileSize) throw std::bad_alloc();
  ByteBuffer buffer{LargeBlock(size), static_cast<uint32_t>(size)};
  const unsigned threads = ThreadsFor(buffer.size, MinBytesPerThread);
  if (threads == 1) {
    file.ReadExactlyAt(0, buffer.block.data(), buffer.size);
  } else {
    // In parallel: slices of the file, each read into its place, so that the copies from
    // the page cache and the first touch of the buffer's pages spread over the threads. The
    // error of the first failing slice is the one a front-to-back read would meet first.
    const size_t slices = threads;
    const size_t slice = (buffer.size + slices - 1) / slices;
    ParallelFor(threads, slices, [&](size_t index) {
      const size_t begin = std::min<size_t>(index * slice, buffer.size);
      const size_t end = std::min<size_t>(begin + slice, buffer.size);
      file.ReadExactlyAt(begin, buffer.block.data() + begin, static_cast<uint32_t>(end - begin));
    });
  }
  file.Close();
  return buffer;
}
