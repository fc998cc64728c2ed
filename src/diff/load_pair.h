#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "diff/shared_chunks.h"
#include "load/read_whole_file.h"
#include "load/load_manifest.h"
#include "platform/native_path.h"

// Two manifests of a depot loaded and checked at once, as LoadManifest loads and checks each.
// Either may be refused without keeping the other from loading: each side has its manifest or
// the error that LoadManifest would have raised for it.
//
// Most records of a newer manifest are byte for byte records of the older one: the entries
// that did not change. When both payload bodies are nothing but mapping records, those
// records of the second manifest are not decoded again: its entries for them are the first
// manifest's, decoded from the same bytes (both manifests' messages stay alive together, to
// the end of the run). When many records differ, an entry whose chunks fields are the bytes
// of an entry of the first manifest (its flags or its name changed, not its content) decodes
// without them and holds that entry's chunk messages. Every other step of the second
// manifest's load, its CRC-32 and SHA-1 over every byte among them, is LoadManifest's.
struct LoadedPair {
  std::array<LoadedManifest, 2> manifests;
  std::array<std::exception_ptr, 2> errors;
  // Per entry of the second manifest, the first manifest's entry that it shares (the same
  // message), or that entry with ChunksOnly set when it holds only that entry's chunk
  // messages, or NoEntry; empty when no entry is shared.
  std::vector<uint32_t> shared;
  static constexpr uint32_t ChunksOnly = SharedChunksOnly;
};

// `extra_keys`: as LoadManifest takes them, for both.
LoadedPair LoadManifestPair(const NativePathChar* first, const NativePathChar* second, PublicKeys extra_keys = {});

// The same for bytes that `read` gives for each side (0: the first), which it may fetch;
// an error it raises is that side's.
LoadedPair LoadManifestPair(const std::function<ByteBuffer(size_t side)>& read, PublicKeys extra_keys = {});
