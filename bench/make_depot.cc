// Writes a depot folder and its manifest, for timing manifest-verify on real files:
//
//   manifest_bench_depot FOLDER MANIFEST LARGE_MIB SMALL_FILES SMALL_KIB
//
// FOLDER gets one file of LARGE_MIB MiB in 1 MiB chunks (the case of one large file that
// must spread over every CPU) and SMALL_FILES files of SMALL_KIB KiB in folders of 100,
// each one chunk (the case of many small files in batches). MANIFEST is unsigned.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/depot_builder.h"
#include "support/manifest_builder.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: manifest_bench_depot FOLDER MANIFEST LARGE_MIB SMALL_FILES SMALL_KIB\n", stderr);
    return 1;
  }
  const std::filesystem::path folder = argv[1];
  const size_t large_mib = std::strtoul(argv[3], nullptr, 10);
  const size_t small_files = std::strtoul(argv[4], nullptr, 10);
  const size_t small_size = std::strtoul(argv[5], nullptr, 10) << 10;
  ContentManifestPayload payload;
  std::filesystem::create_directories(folder / "data");
  AddFolder(payload, "data");
  {
    const std::string bytes = PatternBytes(large_mib << 20, 1);
    AddFileOf(payload, "data/large.pak", bytes, 1 << 20);
    WriteFileBytes(folder / "data/large.pak", bytes);
  }
  for (size_t i = 0; i < small_files; ++i) {
    const std::string sub = "small/" + std::to_string(i / 100);
    if (i % 100 == 0) {
      std::filesystem::create_directories(folder / sub);
      AddFolder(payload, sub);
    }
    const std::string name = sub + "/" + std::to_string(i) + ".bin";
    const std::string bytes = PatternBytes(small_size, static_cast<uint32_t>(i + 2));
    AddFileOf(payload, name, bytes, static_cast<uint32_t>(small_size));
    WriteFileBytes(folder / name, bytes);
  }
  WriteFileBytes(argv[2], UnsignedManifestOf(payload));
  return 0;
}
