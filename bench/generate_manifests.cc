// Writes the benchmark's manifests into a folder, the same bytes on every run:
//
//   small.manifest    10,000 entries
//   large.manifest    the same kind of entries, as many as fit a payload body under 64 MiB
//   hostile.manifest  a payload body of exactly 64 MiB made of empty entries ("0A 00" pairs)
//
// With a second argument "small", only the first. With "hostile-8", hostile-8.manifest: the
// hostile kind with a payload body of 8 MiB (4,194,304 entries), small enough to measure the
// programs' worst memory on any machine. With "many", only
//   many.manifest     3,000,000 file entries of a short name and a size, nothing more, for
//                     manifest-verify's memory against an empty folder
// With "deep", only
//   deep.manifest     4 file entries whose names have 32,000 components each (64 KiB), for
//                     the memory of manifest-verify --extra
// With "pair", large.manifest and the two
//   large2.manifest   a later version of large.manifest, for manifest-diff: about 0.5% of
//                     the entries removed, 0.5% added, 2% with a chunk of new content and
//                     0.5% with other flags, the rest as they were
//   large-flags.manifest  large.manifest with the read-only flag (0x08) of every entry
//                     turned over: every entry changed, no payload record the same, for
//                     manifest-diff's worst case
//
// Entries look like a game depot's: path-like names of 30 to 90 bytes, about 8% folders,
// 20-byte SHA-1 hashes of the name and the content, sizes spread evenly on a log scale from
// 1 byte to 4 GiB, and one chunk per MiB of size, at most 64. All three are signed with the
// sample key and carry a correct CRC-32. One line per manifest goes to standard output:
//   NAME ENTRIES CHUNKS FILE_BYTES PAYLOAD_BYTES
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>

#include "manifest/manifest_format.h"
#include "support/manifest_builder.h"

namespace {

using FileMapping = ContentManifestPayload_FileMapping;

constexpr uint64_t MiB = uint64_t{1} << 20;
constexpr int MaxChunks = 64;

// splitmix64: a fixed, portable sequence, unlike the library's distributions.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t Below(uint64_t bound) { return Next() % bound; }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1p-53; }
  std::string Bytes(size_t count) {
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(Next());
    return bytes;
  }

 private:
  uint64_t state_;
};

constexpr const char* Words[] = {
    "content", "maps",    "textures", "sounds",  "models", "shaders", "scripts", "levels",
    "terrain", "ui",      "fonts",    "locale",  "movies", "common",  "shared",  "props",
    "weapons", "vehicle", "foliage",  "weather", "menus",  "voice",   "music",   "effects",
    "physics", "anim",    "lod",      "cache",   "bin",    "data",    "config",  "patch"};
constexpr const char* Extensions[] = {".pak", ".dds", ".ogg", ".bin", ".cfg", ".lua", ".wem", ".dat"};

// A path of `length` bytes: folders of words with numbers, and an extension for files.
std::string PathName(Random& random, bool folder) {
  const size_t length = 30 + random.Below(61);
  const size_t stem = folder ? length : length - 4;
  std::string name;
  while (name.size() < stem) {
    if (!name.empty()) name += '/';
    name += Words[random.Below(std::size(Words))];
    name += '_';
    name += std::to_string(random.Below(1000));
  }
  name.resize(stem);
  if (!folder) name += Extensions[random.Below(std::size(Extensions))];
  return name;
}

uint32_t FileFlags(Random& random) {
  const uint64_t roll = random.Below(100);
  if (roll < 10) return 0x20;  // executable
  if (roll < 13) return 0x08;  // read-only
  if (roll < 14) return 0x01;  // user config
  return 0;
}

struct Totals {
  uint64_t original = 0;
  uint64_t compressed = 0;
  uint32_t chunks = 0;
};

void AddRandomEntry(Random& random, ContentManifestPayload& payload, Totals& totals) {
  const bool folder = random.Below(100) < 8;
  if (folder) {
    FileMapping* entry = AddEntry(payload, PathName(random, true), 0, 0x40);
    entry->set_sha_filename(random.Bytes(20));
    return;
  }
  const std::string name = PathName(random, false);
  const auto size = static_cast<uint64_t>(std::exp2(32.0 * random.Unit()));
  FileMapping* entry = AddEntry(payload, name, size, FileFlags(random), random.Bytes(20));
  entry->set_sha_filename(random.Bytes(20));
  const uint64_t chunk_count = std::min<uint64_t>(MaxChunks, (size + MiB - 1) / MiB);
  for (uint64_t i = 0; i < chunk_count; ++i) {
    ContentManifestPayload_FileMapping_ChunkData* chunk = entry->add_chunks();
    const uint64_t offset = i * MiB;
    const auto original = static_cast<uint32_t>(std::min(MiB, size - offset));
    const auto compressed = static_cast<uint32_t>(original * (0.3 + 0.7 * random.Unit())) + 1;
    chunk->set_sha(random.Bytes(20));
    chunk->set_crc(static_cast<uint32_t>(random.Next()));
    chunk->set_offset(offset);
    chunk->set_cb_original(original);
    chunk->set_cb_compressed(compressed);
    totals.original += original;
    totals.compressed += compressed;
    ++totals.chunks;
  }
}

size_t VarintSize(uint64_t value) {
  size_t size = 1;
  for (; value >= 0x80; value >>= 7) ++size;
  return size;
}

ContentManifestMetadata Metadata(const Totals& totals) {
  ContentManifestMetadata metadata;
  metadata.set_depot_id(228980);
  metadata.set_gid_manifest(3411852210398573119ull);
  metadata.set_creation_time(1766361600);
  metadata.set_filenames_encrypted(false);
  metadata.set_cb_disk_original(totals.original);
  metadata.set_cb_disk_compressed(totals.compressed);
  metadata.set_unique_chunks(totals.chunks);
  return metadata;
}

void Write(const std::string& folder, const char* name, const std::string& bytes,
           uint64_t entries, uint64_t chunks, size_t payload_size) {
  WriteFileBytes(folder + "/" + name, bytes);
  std::printf("%s %" PRIu64 " %" PRIu64 " %zu %zu\n", name, entries, chunks, bytes.size(),
              payload_size);
}

Totals TotalsOf(const ContentManifestPayload& payload) {
  Totals totals;
  for (const FileMapping& entry : payload.mappings()) {
    for (const auto& chunk : entry.chunks()) {
      totals.original += chunk.cb_original();
      totals.compressed += chunk.cb_compressed();
      ++totals.chunks;
    }
  }
  return totals;
}

// `entry_limit` entries, or as many as keep the payload body under MaxSectionBodySize.
ContentManifestPayload WriteDepotManifest(const std::string& folder, const char* name, size_t entry_limit) {
  Random random(0x4F5256455844ull);
  ContentManifestPayload payload;
  Totals totals;
  size_t payload_size = 0;
  while (static_cast<size_t>(payload.mappings_size()) < entry_limit) {
    Totals with_entry = totals;
    AddRandomEntry(random, payload, with_entry);
    const size_t entry_size = payload.mappings().rbegin()->ByteSizeLong();
    const size_t grown = payload_size + 1 + VarintSize(entry_size) + entry_size;
    if (grown >= MaxSectionBodySize) {
      payload.mutable_mappings()->RemoveLast();
      break;
    }
    payload_size = grown;
    totals = with_entry;
  }
  const std::string body = payload.SerializeAsString();
  Write(folder, name, BuildManifest({body, Metadata(totals), true, Signing::SampleKey}),
        static_cast<uint64_t>(payload.mappings_size()), totals.chunks, body.size());
  return payload;
}

// A later version of `old_payload`, cut back to fit a payload body when the entries added
// make it longer than the ones removed.
void WriteLaterManifest(const std::string& folder, const ContentManifestPayload& old_payload) {
  Random random(0x4C4154455232ull);
  ContentManifestPayload payload;
  Totals unused;
  for (const FileMapping& old_entry : old_payload.mappings()) {
    const uint64_t roll = random.Below(1000);
    if (roll < 5) continue;
    if (roll < 10) AddRandomEntry(random, payload, unused);
    FileMapping* entry = payload.add_mappings();
    *entry = old_entry;
    if (roll >= 10 && roll < 30 && entry->chunks_size() > 0) {
      entry->mutable_chunks(entry->chunks_size() - 1)->set_sha(random.Bytes(20));
      entry->set_sha_content(random.Bytes(20));
    }
    if (roll >= 30 && roll < 35) entry->set_flags(entry->flags() ^ 0x08);
  }
  std::string body = payload.SerializeAsString();
  while (body.size() >= MaxSectionBodySize) {
    payload.mutable_mappings()->RemoveLast();
    body = payload.SerializeAsString();
  }
  const Totals totals = TotalsOf(payload);
  Write(folder, "large2.manifest", BuildManifest({body, Metadata(totals), true, Signing::SampleKey}),
        static_cast<uint64_t>(payload.mappings_size()), totals.chunks, body.size());
}

// `old_payload` with flag 0x08 of every entry turned over. A flags value below 128 takes one
// byte either way, so the body has the size of the old one.
void WriteFlagsManifest(const std::string& folder, ContentManifestPayload payload) {
  for (FileMapping& entry : *payload.mutable_mappings()) entry.set_flags(entry.flags() ^ 0x08);
  const std::string body = payload.SerializeAsString();
  if (body.size() >= MaxSectionBodySize) throw std::length_error("large-flags.manifest: payload body too long");
  const Totals totals = TotalsOf(payload);
  Write(folder, "large-flags.manifest", BuildManifest({body, Metadata(totals), true, Signing::SampleKey}),
        static_cast<uint64_t>(payload.mappings_size()), totals.chunks, body.size());
}

void WriteHostileManifest(const std::string& folder, const char* name = "hostile.manifest",
                          size_t body_size = MaxSectionBodySize) {
  std::string body;
  body.reserve(body_size);
  while (body.size() < body_size) body.append("\x0A\x00", 2);
  const std::string bytes = BuildManifest({body, Metadata({}), true, Signing::SampleKey});
  Write(folder, name, bytes, body.size() / 2, 0, body.size());
}

void WriteManyManifest(const std::string& folder) {
  constexpr int Entries = 3000000;
  ContentManifestPayload payload;
  payload.mutable_mappings()->Reserve(Entries);
  char name[32];
  for (int i = 0; i < Entries; ++i) {
    FileMapping* entry = payload.add_mappings();
    std::snprintf(name, sizeof name, "d%03d/f%07d", i / 10000, i);
    entry->set_filename(name);
    entry->set_size(static_cast<uint64_t>(i % 5000) + 1);
  }
  const std::string body = payload.SerializeAsString();
  if (body.size() >= MaxSectionBodySize) throw std::length_error("many.manifest: payload body too large");
  Write(folder, "many.manifest", BuildManifest({body, Metadata({}), true, Signing::SampleKey}), Entries, 0,
        body.size());
}

void WriteDeepManifest(const std::string& folder) {
  ContentManifestPayload payload;
  for (const char top : {'a', 'b', 'c', 'd'}) {
    std::string name(1, top);
    while (name.size() < 64000) name += "/x";
    payload.add_mappings()->set_filename(name);
  }
  const std::string body = payload.SerializeAsString();
  Write(folder, "deep.manifest", BuildManifest({body, Metadata({}), true, Signing::SampleKey}), 4, 0, body.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc == 3 ? argv[2] : "";
  if (argc < 2 || argc > 3 || (argc == 3 && which != "small" && which != "pair" && which != "hostile-8" &&
                                   which != "many" && which != "deep")) {
    std::fputs("usage: manifest_bench_generate FOLDER [small | pair | hostile-8 | many | deep]\n", stderr);
    return 1;
  }
  try {
    if (which == "many" || which == "deep") {
      (which == "many" ? WriteManyManifest : WriteDeepManifest)(argv[1]);
      return 0;
    }
    if (which == "pair") {
      const ContentManifestPayload large = WriteDepotManifest(argv[1], "large.manifest", SIZE_MAX);
      WriteLaterManifest(argv[1], large);
      WriteFlagsManifest(argv[1], large);
      return 0;
    }
    if (which == "hostile-8") {
      WriteHostileManifest(argv[1], "hostile-8.manifest", size_t{8} << 20);
      return 0;
    }
    WriteDepotManifest(argv[1], "small.manifest", 10000);
    if (which == "small") return 0;
    WriteDepotManifest(argv[1], "large.manifest", SIZE_MAX);
    WriteHostileManifest(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "manifest_bench_generate: %s\n", error.what());
    return 1;
  }
  return 0;
}
