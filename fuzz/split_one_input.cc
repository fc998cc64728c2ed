/*
 * Checks that a payload body decoded in ranges, on several threads, gives the same result as one
 * plain protobuf parse. RunSplitInput reads the header that SplitInput writes, decodes the body
 * both ways, and compares checksum, verdict and content in that order; a difference ends in abort.
 * The two functions are inverses, so a change to the header layout has to be made in both.
 */
#include "split_one_input.h"

#include <google/protobuf/arena.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "content_manifest.pb.h"
#include "manifest/integrity.h"
#include "manifest/split_payload.h"
#include "pipeline/parallel.h"

namespace {

constexpr size_t MinRanges = 2;
constexpr size_t MaxRanges = 64;
constexpr uint8_t CutsFromInput = 0x01;
constexpr unsigned MostThreads = 4;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "broken promise of the split decode: %s\n", what);
  std::abort();
}

// Deterministic, so that equal messages give equal bytes whatever the order of map entries
// and with their unknown fields as stored.
std::string Serialized(const google::protobuf::MessageLite& message) {
  std::string bytes;
  {
    // The coded stream hands over its last bytes and trims the string when it is destroyed, so
    // this scope has to close before `bytes` is returned.
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    if (!message.SerializeToCodedStream(&coded)) Broken("a decoded payload does not serialise");
  }
  return bytes;
}

// With a size of 10, offsets 12, 3 and 8 give 4, 4 and 9, which become the cuts 4 and 9: merging
// can leave fewer ranges than asked for. Sizes 0 and 1 have no inside to cut, and size 1 would
// divide by zero.
std::vector<size_t> CutsAt(const std::vector<uint16_t>& offsets, size_t size) {
  std::vector<size_t> cuts;
  if (size < 2) return cuts;
  for (const uint16_t offset : offsets) cuts.push_back(1 + offset % (size - 1));
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

}  // namespace

// Expects 2 to 64 ranges and 1 to 4 threads, unchecked. For 4 ranges on 3 threads with given cuts
// the header starts 02 05, since 1 | 2 << 1 is 5.
std::string SplitInput(const SplitHow& how, std::string_view body) {
  std::string input;
  input += static_cast<char>(how.ranges - MinRanges);
  input += static_cast<char>((how.cuts_from_input ? CutsFromInput : 0) | (how.threads - 1) << 1);
  if (how.cuts_from_input) {
    for (size_t i = 0; i + 1 < how.ranges; ++i) {
      // Missing offsets are written as 0 so that the header keeps the length the reader works out
      // from the range count.
      const uint16_t offset = i < how.offsets.size() ? how.offsets[i] : 0;
      input += static_cast<char>(offset & 0xFF);
      input += static_cast<char>(offset >> 8);
    }
  }
  input += body;
  return input;
}

SplitOutcome RunSplitInput(const uint8_t* data, size_t size) {
  if (size < 2) return SplitOutcome::Ignored;
  SplitHow how;
  how.ranges = MinRanges + data[0] % (MaxRanges - MinRanges + 1);
  how.cuts_from_input = (data[1] & CutsFromInput) != 0;
  how.threads = 1 + (data[1] >> 1) % MostThreads;
  size_t at = 2;
  if (how.cuts_from_input) {
    // Exactly enough offset bytes is accepted and leaves an empty body.
    if ((size - at) / 2 < how.ranges - 1) return SplitOutcome::Ignored;
    for (size_t i = 0; i + 1 < how.ranges; ++i, at += 2)
      how.offsets.push_back(static_cast<uint16_t>(data[at] | data[at + 1] << 8));
  }
  const uint8_t* body = data + at;
  const size_t body_size = size - at;

  ContentManifestPayload whole;
  const bool whole_decodes = whole.ParseFromArray(body, static_cast<int>(body_size));

  // The arena owns the split payload, and is declared before the decoder so that it outlives it.
  google::protobuf::Arena arena;
  auto& split = *google::protobuf::Arena::CreateMessage<ContentManifestPayload>(&arena);
  SplitPayloadDecode decode(body, body_size,
                            how.cuts_from_input ? CutsAt(how.offsets, body_size)
                                                : GuessPayloadCuts(body, body_size, how.ranges),
                            split, arena);
  ParallelFor(how.threads, decode.ranges(), [&](size_t range) { decode.DecodeRange(range); });
  const bool split_decodes = decode.Finish();

  // From nothing, and continued from the bytes before the body, as the tool continues from
  // the section's length field.
  if (decode.Crc32After(0) != Crc32(body, body_size)) Broken("the ranges' CRC-32 is not the body's");
  // Both checksum checks come before the verdicts are looked at, so they also hold for bodies that
  // do not decode.
  if (decode.Crc32After(Crc32(data, at)) != Crc32(data, size))
    Broken("the ranges' CRC-32 does not continue that of the bytes before them");
  if (split_decodes != whole_decodes)
    Broken(whole_decodes ? "the ranges fail where the body decodes" : "the ranges decode where the body fails");
  // A failed parse can leave a partly filled message, so contents are compared only after two
  // successes.
  if (!whole_decodes) return SplitOutcome::Undecodable;
  if (Serialized(split) != Serialized(whole)) Broken("the ranges decode to another payload");
  return SplitOutcome::Decoded;
}
