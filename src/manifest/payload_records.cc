#include "manifest/payload_records.h"

#include <climits>
#include <memory>

#include "manifest/split_payload.h"
#include "pipeline/parallel.h"

namespace {

constexpr uint8_t MappingKey = 0x0A;  // field 1, length-delimited

// A mapping's chunks: field 6, length-delimited.
constexpr uint64_t ChunksTag = 6 << 3 | 2;

// Reads a varint of at most `most` bytes at `at`, before `end`, into `value`; false when it
// runs longer or past the end.
bool ReadVarint(const uint8_t*& at, const uint8_t* end, int most, uint64_t& value) {
  value = 0;
  for (int byte = 0; byte < most && at < end; ++byte) {
    const uint8_t bits = *at++;
    value |= uint64_t{bits & 0x7Fu} << (7 * byte);
    if (bits < 0x80) return true;
  }
  return false;
}

// A thread pays for itself from this much body on.
constexpr size_t MinBytesPerThread = size_t{4} << 20;

// The starts of the records that tile [begin, end) of the body, appended to `starts`; false
// when the bytes there are not such records.
bool ScanRecords(const uint8_t* body, size_t begin, size_t end, std::vector<uint32_t>& starts) {
  for (size_t at = begin; at < end;) {
    if (body[at] != MappingKey) return false;
    starts.push_back(static_cast<uint32_t>(at));
    size_t position = at + 1;
    uint64_t length = 0;
    for (int shift = 0;; shift += 7) {
      // Four bytes of varint hold every length a body can have (64 MiB at most).
      if (position == end || shift > 21) return false;
      const uint8_t byte = body[position++];
      length |= uint64_t{byte & 0x7Fu} << shift;
      if (byte < 0x80) {
        // A last byte of 0 after others is a longer encoding than the value needs.
        if (byte == 0 && shift > 0) return false;
        break;
      }
    }
    if (length > end - position) return false;
    at = position + static_cast<size_t>(length);
  }
  return true;
}

// Reads the key of the field at `at` into `tag` and moves `at` past the field, before `end`;
// false when the field does not read as the plain wire format.
bool SkipField(const uint8_t*& at, const uint8_t* end, uint64_t& tag) {
  if (at[0] == ChunksTag && end - at >= 2 && at[1] < 0x80 && at[1] <= end - at - 2) {
    // The common chunk: a key and a length of one byte each.
    tag = ChunksTag;
    at += 2 + at[1];
    return true;
  }
  // A key takes at most 5 bytes; its field number is never 0.
  if (!ReadVarint(at, end, 5, tag) || tag >> 3 == 0 || tag > UINT32_MAX) return false;
  uint64_t value = 0;
  switch (tag & 7) {
    case 0:  // varint
      return ReadVarint(at, end, 10, value);
    case 1:  // fixed 64 bits
      if (end - at < 8) return false;
      at += 8;
      return true;
    case 2:  // length-delimited
      if (!ReadVarint(at, end, 5, value) || value > static_cast<uint64_t>(end - at)) return false;
      at += value;
      return true;
    case 5:  // fixed 32 bits
      if (end - at < 4) return false;
      at += 4;
      return true;
    default:  // groups and unknown wire types
      return false;
  }
}

}  // namespace

std::optional<std::vector<uint32_t>> MappingRecordStarts(const uint8_t* body, size_t size) {
  // The body in pieces at guessed record starts, scanned at once: piece 0 starts at a record,
  // and a piece that starts at one and whose records end exactly at its end proves that the
  // next piece starts at one too, so pieces that all scan prove every guess. Else the body
  // is scanned again in one piece: a wrong guess costs time, never a different result.
  const unsigned threads = ThreadsFor(size, MinBytesPerThread, UINT_MAX);
  std::vector<size_t> cuts = threads > 1 ? GuessPayloadCuts(body, size, threads) : std::vector<size_t>{};
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(size);
  std::vector<std::vector<uint32_t>> pieces(cuts.size() - 1);
  std::unique_ptr<bool[]> scanned = std::make_unique<bool[]>(pieces.size());
  ParallelFor(threads, pieces.size(),
              [&](size_t piece) { scanned[piece] = ScanRecords(body, cuts[piece], cuts[piece + 1], pieces[piece]); });
  bool all = true;
  size_t count = 0;
  for (size_t piece = 0; piece < pieces.size(); ++piece) {
    all = all && scanned[piece];
    count += pieces[piece].size();
  }
  std::vector<uint32_t> starts;
  if (!all) {
    if (!ScanRecords(body, 0, size, starts)) return std::nullopt;
    return starts;
  }
  starts.reserve(count);
  for (const std::vector<uint32_t>& piece : pieces) starts.insert(starts.end(), piece.begin(), piece.end());
  return starts;
}

size_t RecordContentBegin(const uint8_t* body, size_t start) {
  size_t at = start + 1;  // the key, one byte
  while (body[at] >= 0x80) ++at;
  return at + 1;
}

std::optional<BodyRange> ChunkFieldsOf(const uint8_t* body, size_t start, size_t end) {
  const uint8_t* const record_end = body + end;
  std::optional<BodyRange> chunks;
  for (const uint8_t* at = body + RecordContentBegin(body, start); at < record_end;) {
    const auto field_begin = static_cast<uint32_t>(at - body);
    uint64_t tag = 0;
    if (!SkipField(at, record_end, tag)) return std::nullopt;
    if (tag != ChunksTag) continue;
    if (!chunks)
      chunks = BodyRange{field_begin, field_begin};
    else if (chunks->end != field_begin)
      return std::nullopt;  // chunks apart
    chunks->end = static_cast<uint32_t>(at - body);
  }
  return chunks;
}
