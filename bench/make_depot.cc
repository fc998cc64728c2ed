// Writes a depot folder and its manifest, for timing manifest-verify and manifest-build on
// real files:
//
//   manifest_bench_depot FOLDER MANIFEST LARGE_MIB SMALL_FILES SMALL_KIB [MEDIUM_FILES [spread]]
//
// FOLDER gets one file of LARGE_MIB MiB in 1 MiB chunks (the case of one large file that
// must spread over every CPU) and SMALL_FILES files of SMALL_KIB KiB in folders of 100,
// each one chunk (the case of many small files in batches). MEDIUM_FILES (default 0) adds
// files of 1 to 20 MiB, their sizes spread evenly, in 1 MiB chunks. With `spread`, the small
// files' sizes are spread evenly from 1 byte to SMALL_KIB KiB instead. The medium files, and
// the small ones with `spread`, hold bytes that occur nowhere else in the folder. Every size that is not
// a whole number of MiB ends in a part chunk. MANIFEST is unsigned.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/depot_builder.h"
#include "support/manifest_builder.h"

namespace {

// `size` bytes that repeat nowhere, in this file or another: a SplitMix64 stream whose start
// is set by `seed`. The 32-bit pattern of PatternBytes runs through half of its period in a
// 2 GiB file, so the other files' bytes would recur in the large one, and chunks cut by
// content would find them.
std::string UniqueBytes(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  uint64_t state = seed * 0xD1B54A32D192ED03u;
  for (size_t at = 0; at < size; at += 8) {
    state += 0x9E3779B97F4A7C15u;
    uint64_t word = state;
    word = (word ^ (word >> 30)) * 0xBF58476D1CE4E5B9u;
    word = (word ^ (word >> 27)) * 0x94D049BB133111EBu;
    word ^= word >> 31;
    for (size_t i = 0; i < 8 && at + i < size; ++i) bytes[at + i] = static_cast<char>(word >> (8 * i));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || argc > 8 || (argc == 8 && std::strcmp(argv[7], "spread") != 0)) {
    std::fputs("usage: manifest_bench_depot FOLDER MANIFEST LARGE_MIB SMALL_FILES SMALL_KIB"
               " [MEDIUM_FILES [spread]]\n", stderr);
    return 1;
  }
  const std::filesystem::path folder = argv[1];
  const size_t large_mib = std::strtoul(argv[3], nullptr, 10);
  const size_t small_files = std::strtoul(argv[4], nullptr, 10);
  const size_t small_size = std::strtoul(argv[5], nullptr, 10) << 10;
  const size_t medium_files = argc >= 7 ? std::strtoul(argv[6], nullptr, 10) : 0;
  const bool spread = argc == 8;
  ContentManifestPayload payload;
  std::filesystem::create_directories(folder / "data");
  AddFolder(payload, "data");
  {
    const std::string bytes = PatternBytes(large_mib << 20, 1);
    AddFileOf(payload, "data/large.pak", bytes, 1 << 20);
    WriteFileBytes(folder / "data/large.pak", bytes);
  }
  if (medium_files > 0) {
    std::filesystem::create_directories(folder / "medium");
    AddFolder(payload, "medium");
  }
  for (size_t i = 0; i < medium_files; ++i) {
    // 1 MiB to just under 20 MiB, plus up to 64 KiB of odd bytes.
    const size_t step = medium_files > 1 ? ((19u << 20) - (64u << 10)) / (medium_files - 1) : 0;
    const size_t size = (size_t{1} << 20) + i * step + (i * 4099) % (64u << 10);
    const std::string name = "medium/" + std::to_string(i) + ".dat";
    const std::string bytes = UniqueBytes(size, 1000000 + i);
    AddFileOf(payload, name, bytes, 1 << 20);
    WriteFileBytes(folder / name, bytes);
  }
  for (size_t i = 0; i < small_files; ++i) {
    const std::string sub = "small/" + std::to_string(i / 100);
    if (i % 100 == 0) {
      std::filesystem::create_directories(folder / sub);
      AddFolder(payload, sub);
    }
    const std::string name = sub + "/" + std::to_string(i) + ".bin";
    const size_t size = spread && small_size > 1 ? 1 + (i * 2654435761u) % (small_size - 1) : small_size;
    const std::string bytes =
        spread ? UniqueBytes(size, i + 2) : PatternBytes(size, static_cast<uint32_t>(i + 2));
    AddFileOf(payload, name, bytes, static_cast<uint32_t>(size));
    WriteFileBytes(folder / name, bytes);
  }
  WriteFileBytes(argv[2], UnsignedManifestOf(payload));
  return 0;
}
