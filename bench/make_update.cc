// Writes two versions of a depot folder, their manifests and a store of the second, for
// timing manifest-update against rsync (bench/update.sh):
//
//   manifest_bench_update DIR LARGE_FILES LARGE_MIB SMALL_FILES SMALL_KIB
//
// DIR/v1 holds LARGE_FILES files of LARGE_MIB MiB in 1 MiB chunks and SMALL_FILES files of
// SMALL_KIB KiB in folders of 100, one chunk each. DIR/v2 is made from it as a new version
// of a game is: 2% of the 1 MiB pieces of the large files changed in place, 4 KiB inserted
// into the last piece of every other large file (so that nearly every large file changes a
// little), 2% of the small files removed and as many new ones added. DIR/v1.manifest and
// DIR/v2.manifest are unsigned; DIR/store holds every chunk of version 2 as one zstd frame
// (DIR/store/HH/HEX), so that a run that reads more from it than version 1 lacks shows in its
// bytes_from_store.
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/depot_builder.h"
#include "support/manifest_builder.h"
#include "text/utf8.h"

namespace {

namespace fs = std::filesystem;

// One version being written: its entries, its folder, and for the version of the store, the
// store. Each file goes to disk as it is added, so that memory holds one file at a time.
struct Version {
  ContentManifestPayload payload;
  fs::path folder;
  fs::path store;  // empty: no store

  void Folder(const std::string& name) {
    AddFolder(payload, name);
    fs::create_directories(folder / name);
  }

  void File(const std::string& name, const std::string& bytes, uint32_t chunk_size) {
    const auto* entry = AddFileOf(payload, name, bytes, chunk_size);
    fs::create_directories((folder / name).parent_path());
    WriteFileBytes(folder / name, bytes);
    if (store.empty()) return;
    for (const auto& chunk : entry->chunks()) {
      const std::string hex = HexText(chunk.sha());
      const fs::path path = store / hex.substr(0, 2) / hex;
      if (fs::exists(path)) continue;
      std::string frame(ZSTD_compressBound(chunk.cb_original()), '\0');
      frame.resize(ZSTD_compress(frame.data(), frame.size(), bytes.data() + chunk.offset(), chunk.cb_original(), 1));
      fs::create_directories(path.parent_path());
      WriteFileBytes(path, frame);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: manifest_bench_update DIR LARGE_FILES LARGE_MIB SMALL_FILES SMALL_KIB\n", stderr);
    return 1;
  }
  const fs::path dir = argv[1];
  const size_t large_files = std::strtoul(argv[2], nullptr, 10);
  const size_t large_mib = std::strtoul(argv[3], nullptr, 10);
  const size_t small_files = std::strtoul(argv[4], nullptr, 10);
  const size_t small_size = std::strtoul(argv[5], nullptr, 10) << 10;
  constexpr uint32_t Mib = 1 << 20;
  Version v1, v2;
  v1.folder = dir / "v1";
  v2.folder = dir / "v2";
  v2.store = dir / "store";
  v1.Folder("data");
  v2.Folder("data");
  uint32_t seed = 1;
  for (size_t i = 0; i < large_files; ++i) {
    const std::string name = "data/large" + std::to_string(i) + ".pak";
    std::string bytes = PatternBytes(large_mib * Mib, seed++);
    v1.File(name, bytes, Mib);
    for (size_t piece = i % 50; piece < large_mib; piece += 50)  // 2% of the pieces
      for (size_t at = piece * Mib; at < piece * Mib + Mib; at += 4096) bytes[at] ^= 0x5a;
    if (i % 2 == 0 && large_mib > 0) bytes.insert((large_mib - 1) * Mib + 12345, PatternBytes(4096, seed++));
    v2.File(name, bytes, Mib);
  }
  for (size_t i = 0; i < small_files; ++i) {
    const std::string sub = "small/" + std::to_string(i / 100);
    if (i % 100 == 0) {
      v1.Folder(sub);
      v2.Folder(sub);
    }
    const std::string name = sub + "/" + std::to_string(i) + ".bin";
    const std::string bytes = PatternBytes(small_size, static_cast<uint32_t>(1000 + i));
    v1.File(name, bytes, static_cast<uint32_t>(small_size));
    if (i % 50 == 7) {  // 2% removed, as many added
      v2.File(sub + "/new" + std::to_string(i) + ".bin", PatternBytes(small_size, static_cast<uint32_t>(900000 + i)),
              static_cast<uint32_t>(small_size));
      continue;
    }
    v2.File(name, bytes, static_cast<uint32_t>(small_size));
  }
  WriteFileBytes(dir / "v1.manifest", UnsignedManifestOf(v1.payload));
  WriteFileBytes(dir / "v2.manifest", UnsignedManifestOf(v2.payload));
  return 0;
}
