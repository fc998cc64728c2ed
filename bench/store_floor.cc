// The all-core floor of manifest-store check: every file under a store read whole, decoded in
// one call and its content hashed with SHA-1, on every CPU, and nothing else (no check of
// names, sizes, windows or trailing bytes).
//
//   manifest_bench_store_floor STORE
#include <cryptopp/sha.h>
#include <zstd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/parallel.h"
#include "platform/file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: manifest_bench_store_floor STORE\n", stderr);
    return 1;
  }
  std::vector<std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(argv[1]))
    if (item.is_regular_file()) files.push_back(item.path().string());
  std::atomic<uint64_t> decoded{0};
  std::atomic<uint8_t> mix{0};
  constexpr size_t PerTask = 8;
  const size_t tasks = (files.size() + PerTask - 1) / PerTask;
  ParallelFor(ThreadsFor(tasks, 1, UINT_MAX), tasks, [&](size_t task) {
    // Each thread's buffers, kept from file to file.
    thread_local std::vector<uint8_t> frame, content;
    for (size_t i = task * PerTask; i < files.size() && i < (task + 1) * PerTask; ++i) {
      const File file(files[i].c_str());
      frame.resize(file.Size());
      file.ReadExactlyAt(0, frame.data(), static_cast<uint32_t>(frame.size()));
      const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
      if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) continue;
      content.resize(size);
      const size_t got = ZSTD_decompress(content.data(), content.size(), frame.data(), frame.size());
      if (ZSTD_isError(got)) continue;
      uint8_t digest[CryptoPP::SHA1::DIGESTSIZE];
      CryptoPP::SHA1().CalculateDigest(digest, content.data(), got);
      mix.fetch_xor(digest[0], std::memory_order_relaxed);
      decoded.fetch_add(got, std::memory_order_relaxed);
    }
  });
  std::printf("%zu files, %llu bytes decoded (%u)\n", files.size(), static_cast<unsigned long long>(decoded.load()),
              unsigned{mix.load()});
  return 0;
}
