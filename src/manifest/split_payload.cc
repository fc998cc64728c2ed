#include "manifest/split_payload.h"

#include <algorithm>
#include <cstring>

#include "manifest/integrity.h"
#include "platform/process.h"

// Why the ranges decode to what one parse gives.
//
// A ContentManifestPayload has one field, the repeated `mappings`, and a parse of a
// concatenation equals the merge of the parses of its parts, which for a repeated field is
// the concatenation of their elements (and of their unknown fields). So a body cut at the
// boundaries between its top-level records may be decoded range by range. The cuts here are
// guesses; the parses prove them:
//
// - A range that starts where the whole parse would start a top-level record is decoded
//   exactly as the whole parse decodes those bytes: the same fields, the same nesting depth
//   (0 at the top level), the same limits. It can succeed only if its last record ends
//   exactly at the range's end, and then the next range starts at a record boundary too.
// - Range 0 starts at the start of the body. So if ranges 0 to j-1 succeed, range j starts
//   on a boundary; if every range succeeds, every cut is proven and the merge is the parse.
// - When range j, on a proven boundary, fails, ranges j and j+1 are parsed again as one range
//   from the same boundary. That is a range on a proven boundary too: when it succeeds, it
//   proves the start of range j+2, and the proof goes on from there; range j+1's own decode,
//   from a cut that may be wrong, is dropped. When it fails, or when j is the last range,
//   the rest of the body, from the start of range j to its end, is parsed in one piece. That
//   parse sees exactly what the whole parse sees from there on, to the same end, so it
//   succeeds or fails exactly as the whole parse would. The ranges after j are dropped. Each
//   range is parsed again at most twice: a wrong guess costs a little serial time.
//
// Failures, groups, unknown fields of any wire type, non-canonical varints, the nesting
// limit: the library applies them as it does in the one parse, because every byte that
// decides the outcome is decoded by a parse that starts at a proven boundary. A wrong guess
// costs time, never a different result.

namespace {

constexpr uint8_t MappingKey = 0x0A;  // field 1, length-delimited

// A run of this many records that look like mappings, or a shorter run that ends at the end
// of the body, makes a guessed cut: bytes inside a file name or a hash seldom chain so far.
constexpr int RecordsInARun = 4;

// How far past its target a cut is searched for before the cut is dropped.
constexpr size_t SearchWindow = size_t{1} << 20;

// The end of the record at `at` when it looks like a mapping record (its key, a varint
// length of up to five bytes, that many bytes, all within the body); else 0.
size_t MappingRecordEnd(const uint8_t* body, size_t size, size_t at) {
  if (body[at] != MappingKey) return 0;
  size_t position = at + 1;
  uint64_t length = 0;
  for (int shift = 0;; shift += 7) {
    if (position == size || shift > 28) return 0;
    const uint8_t byte = body[position++];
    length |= uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) break;
  }
  if (length > size - position) return 0;
  return position + static_cast<size_t>(length);
}

bool RecordRunStartsAt(const uint8_t* body, size_t size, size_t at) {
  for (int record = 0; record < RecordsInARun; ++record) {
    if (at == size) return true;
    at = MappingRecordEnd(body, size, at);
    if (at == 0) return false;
  }
  return true;
}

}  // namespace

std::vector<size_t> GuessPayloadCuts(const uint8_t* body, size_t size, size_t ranges) {
  std::vector<size_t> cuts;
  for (size_t i = 1; i < ranges; ++i) {
    size_t at = std::max(size / ranges * i, cuts.empty() ? size_t{1} : cuts.back() + 1);
    const size_t stop = std::min(size, at + SearchWindow);
    while (at < stop) {
      const void* key = std::memchr(body + at, MappingKey, stop - at);
      if (key == nullptr) break;
      at = static_cast<size_t>(static_cast<const uint8_t*>(key) - body);
      if (RecordRunStartsAt(body, size, at)) {
        cuts.push_back(at);
        break;
      }
      ++at;
    }
  }
  return cuts;
}

SplitPayloadDecode::SplitPayloadDecode(const uint8_t* body, size_t size, std::vector<size_t> cuts,
                                       ContentManifestPayload& payload,
                                       google::protobuf::Arena& arena)
    : body_(body), size_(size), arena_(arena) {
  begins_.reserve(cuts.size() + 1);
  begins_.push_back(0);
  begins_.insert(begins_.end(), cuts.begin(), cuts.end());
  parts_.assign(begins_.size(), nullptr);
  parts_[0] = &payload;
  decoded_ = std::make_unique<bool[]>(begins_.size());
  crcs_.assign(begins_.size(), 0);
}

bool SplitPayloadDecode::DecodeRange(size_t index) {
  const uint8_t* begin = body_ + begins_[index];
  const size_t size = RangeEnd(index) - begins_[index];
  // Taken first: the decode then finds the range's bytes in the cache.
  crcs_[index] = Crc32(begin, size);
  // The range's strings of more than 15 bytes go to the heap, taking at most about twice its
  // size there.
  ReserveThreadHeap(2 * size);
  if (parts_[index] == nullptr)
    parts_[index] = google::protobuf::Arena::CreateMessage<ContentManifestPayload>(&arena_);
  decoded_[index] = parts_[index]->ParseFromArray(begin, static_cast<int>(size));
  return decoded_[index];
}

bool SplitPayloadDecode::Finish() {
  // The parts that make the payload, in order: each decoded from a proven boundary.
  std::vector<size_t> used;
  used.reserve(ranges());
  for (size_t index = 0; index < ranges();) {
    if (decoded_[index]) {
      used.push_back(index++);
      continue;
    }
    // Range `index` starts on a proven boundary and failed: mostly because the guessed cut at
    // its end fell inside a record. Decoded again with the next range, from the same
    // boundary, it proves the cut after that one when it succeeds; the next range's own
    // decode, from the wrong cut, is dropped.
    ContentManifestPayload& part = *parts_[index];
    if (index + 1 < ranges() &&
        part.ParseFromArray(body_ + begins_[index], static_cast<int>(RangeEnd(index + 1) - begins_[index]))) {
      used.push_back(index);
      index += 2;
      continue;
    }
    // Else the rest of the body decodes from that boundary in one piece.
    if (!part.ParseFromArray(body_ + begins_[index], static_cast<int>(size_ - begins_[index]))) return false;
    used.push_back(index);
    break;
  }
  ContentManifestPayload& payload = *parts_[0];
  int total = 0;
  for (const size_t index : used) total += parts_[index]->mappings_size();
  auto& mappings = *payload.mutable_mappings();
  mappings.Reserve(total);
  for (const size_t index : used) {
    if (index == 0) continue;
    // The entries move by pointer: every part lives on the payload's arena.
    auto& from = *parts_[index]->mutable_mappings();
    for (int k = 0; k < from.size(); ++k) mappings.UnsafeArenaAddAllocated(from.Mutable(k));
    from.UnsafeArenaExtractSubrange(0, from.size(), nullptr);
    if (!parts_[index]->unknown_fields().empty())
      payload.mutable_unknown_fields()->MergeFrom(parts_[index]->unknown_fields());
  }
  return true;
}

uint32_t SplitPayloadDecode::Crc32After(uint32_t crc) const {
  for (size_t i = 0; i < ranges(); ++i) crc = Crc32Combine(crc, crcs_[i], RangeEnd(i) - begins_[i]);
  return crc;
}
