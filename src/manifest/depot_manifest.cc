#include "manifest/depot_manifest.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "manifest/integrity.h"
#include "manifest/manifest_format.h"
#include "manifest/payload_release.h"
#include "manifest/split_payload.h"
#include "messages/messages.h"
#include "pipeline/parallel.h"

namespace {

// Arena blocks grow from 64 KiB to 32 MiB and come from LargeBlock, so a large payload
// decodes into a few huge-page blocks instead of thousands of heap blocks. Each decoding
// thread grows blocks of its own.
google::protobuf::ArenaOptions DecodeArenaOptions() {
  google::protobuf::ArenaOptions options;
  options.start_block_size = size_t{64} << 10;
  options.max_block_size = size_t{32} << 20;
  options.block_alloc = &LargeBlock::Allocate;
  options.block_dealloc = &LargeBlock::Free;
  return options;
}

// A thread pays for itself from this much payload body on; smaller bodies decode on the
// calling thread alone.
constexpr size_t MinBodyBytesPerThread = size_t{512} << 10;

// The SHA-1 takes the signed bytes in steps of this many, reporting its progress after each.
constexpr size_t HashStep = size_t{4} << 20;

// DecodeRecords takes the records in groups of about this many bytes: each group's CRC-32 and
// decodes are one task.
constexpr size_t RecordGroupBytes = size_t{2} << 20;

// Ranges per decoding thread: more ranges than threads even out the ranges' costs and the
// time the SHA-1 keeps one thread, and on one thread they let the file's pages go early.
constexpr size_t RangesPerThread = 4;

template <typename Message>
Message& NewMessage(google::protobuf::Arena& arena) {
  return *google::protobuf::Arena::CreateMessage<Message>(&arena);
}

[[noreturn]] void RaiseUndecodable() {
  throw std::runtime_error(UndecodableSectionMessage);
}

// Checks a section's tag and length and takes its body; sets `size` to the body's length.
const uint8_t* TakeSectionBody(MemoryStream& stream, uint32_t tag, uint32_t& size) {
  if (stream.ReadUInt32() != tag) throw std::runtime_error(BadSectionTagMessage);
  size = stream.ReadUInt32();
  const uint8_t* body = stream.Take(size);
  // The library's own parse has no size limit; the format has one.
  if (size > MaxSectionBodySize) RaiseUndecodable();
  return body;
}

// Where the signed bytes end, the end of the metadata section that starts at the cursor,
// read ahead of the checks: null when the section's length field or body is cut short. The
// parse fails before the signature check then, and when it does not, the metadata section
// that ReadSection takes ends here.
const uint8_t* SignedBytesEnd(const MemoryStream& stream) {
  const size_t left = static_cast<size_t>(stream.end - stream.cursor);
  if (left < SectionHeaderSize) return nullptr;
  const uint32_t metadata_size = DecodeUInt32(stream.cursor + SectionLengthOffset);
  if (metadata_size > left - SectionHeaderSize) return nullptr;
  return stream.cursor + SectionHeaderSize + metadata_size;
}

// Reads one section: its tag, its length and its body, decoded into `message`.
void ReadSection(MemoryStream& stream, uint32_t tag, google::protobuf::MessageLite& message) {
  uint32_t size = 0;
  const uint8_t* body = TakeSectionBody(stream, tag, size);
  if (!message.ParseFromArray(body, static_cast<int>(size))) RaiseUndecodable();
}

// Takes the SHA-1 of the signed bytes, [begin, end), in steps, calling stepped(at) after each
// with the end of the bytes hashed so far.
template <typename Stepped>
void HashInSteps(const uint8_t* begin, const uint8_t* end, SignedBytesHash& signed_bytes, const Stepped& stepped) {
  for (const uint8_t* at = begin; at < end;) {
    const size_t step = std::min(HashStep, static_cast<size_t>(end - at));
    signed_bytes.Update(at, step);
    at += step;
    stepped(at);
  }
}

// What follows the payload's decode: the other two sections, the end marker and the end of
// the file, then the payload CRC-32 against the metadata's and the signature, when there is
// one, against the signed bytes.
void ParseAfterPayload(MemoryStream& stream, uint32_t payload_crc32, SignedBytesHash& signed_bytes,
                       ContentManifestMetadata& metadata, ContentManifestSignature& signature) {
  ReadSection(stream, MetadataMagic, metadata);
  ReadSection(stream, SignatureMagic, signature);
  if (stream.ReadUInt32() != ManifestEndMagic)
    throw std::runtime_error(BadEndMarkerMessage);
  if (stream.cursor != stream.end) throw std::runtime_error(TrailingBytesMessage);

  CheckPayloadCrc32(payload_crc32, metadata);
  const std::string& signature_bytes = signature.signature();
  if (!signature_bytes.empty() &&
      !VerifyManifestSignature(signed_bytes,
                               reinterpret_cast<const uint8_t*>(signature_bytes.data()),
                               signature_bytes.size()))
    throw std::runtime_error(SignatureMismatchMessage);
}

// The CRC-32 of the payload length field, which the payload CRC-32 starts with.
uint32_t PayloadLengthCrc32(const MemoryStream& stream) {
  return Crc32(stream.begin + PayloadLengthOffset, PayloadBodyOffset - PayloadLengthOffset);
}

}  // namespace

DepotManifest::DepotManifest()
    : arena(DecodeArenaOptions()),
      payload(NewMessage<ContentManifestPayload>(arena)),
      metadata(NewMessage<ContentManifestMetadata>(arena)),
      signature(NewMessage<ContentManifestSignature>(arena)) {}

void DepotManifest::Parse(MemoryStream& stream, const LargeBlock* file) {
  uint32_t payload_size = 0;
  const uint8_t* payload_body = TakeSectionBody(stream, PayloadMagic, payload_size);
  const uint8_t* const signed_end = SignedBytesEnd(stream);

  // In parallel: task 0 takes the SHA-1 of the signed bytes, the one serial chain of the
  // run, so it starts first; tasks 1 on decode the payload body's ranges, each taking its
  // range's CRC-32 on the way. Behind them, the body's pages go back to the system.
  const unsigned threads = ThreadsFor(payload_size, MinBodyBytesPerThread);
  const size_t ranges = payload_size < 2 * MinBodyBytesPerThread ? 1 : threads * RangesPerThread;
  SplitPayloadDecode decode(payload_body, payload_size,
                            GuessPayloadCuts(payload_body, payload_size, ranges), payload, arena);
  PayloadRelease release(file, payload_body, decode);
  SignedBytesHash signed_bytes;
  ParallelFor(threads, 1 + decode.ranges(), [&](size_t task) {
    if (task > 0) return release.Decoded(task - 1, decode.DecodeRange(task - 1));
    if (signed_end == nullptr) return;
    HashInSteps(stream.begin, signed_end, signed_bytes, [&](const uint8_t* at) { release.Hashed(at); });
  });
  if (!decode.Finish()) RaiseUndecodable();
  // The CRC-32 covers the payload length field and body.
  ParseAfterPayload(stream, decode.Crc32After(PayloadLengthCrc32(stream)), signed_bytes, metadata, signature);
}

DecodedRecords DepotManifest::DecodeRecords(MemoryStream& stream, const std::vector<uint32_t>& starts,
                                            const std::vector<bool>& decode, unsigned threads,
                                            const std::vector<BodyRange>& left_out) {
  uint32_t payload_size = 0;
  const uint8_t* payload_body = TakeSectionBody(stream, PayloadMagic, payload_size);

  // Each task takes a group of records: the CRC-32 of its bytes, and the decode of those of
  // its records that are to be decoded.
  const size_t groups = std::clamp<size_t>(payload_size / RecordGroupBytes, starts.empty() ? 0 : 1, starts.size());
  auto group_begin = [&](size_t group) -> size_t {
    return group == groups ? payload_size : starts[group * starts.size() / groups];
  };
  DecodedRecords decoded{std::vector<ContentManifestPayload_FileMapping*>(starts.size(), nullptr), 0};
  std::vector<uint32_t> crcs(groups, 0);
  std::unique_ptr<bool[]> group_decoded = std::make_unique<bool[]>(groups);
  ParallelFor(threads, groups, [&](size_t group) {
    const size_t begin = group_begin(group), end = group_begin(group + 1);
    crcs[group] = Crc32(payload_body + begin, end - begin);
    group_decoded[group] = true;
    std::string fields;  // a record's content less the stretch left out
    for (size_t record = group * starts.size() / groups; record < (group + 1) * starts.size() / groups; ++record) {
      if (!decode[record]) continue;
      const size_t record_end = record + 1 < starts.size() ? starts[record + 1] : payload_size;
      if (!left_out.empty() && !left_out[record].empty()) {
        // Fields that follow one another decode as each in turn would: the stretch's
        // neighbours, joined, decode to the entry less what the stretch holds.
        const auto* content = reinterpret_cast<const char*>(payload_body);
        const size_t content_begin = RecordContentBegin(payload_body, starts[record]);
        fields.assign(content + content_begin, content + left_out[record].begin);
        fields.append(content + left_out[record].end, content + record_end);
        auto& entry = NewMessage<ContentManifestPayload_FileMapping>(arena);
        if (!entry.ParseFromArray(fields.data(), static_cast<int>(fields.size()))) {
          group_decoded[group] = false;
          return;
        }
        decoded.entries[record] = &entry;
        continue;
      }
      // A payload of this one record: decoded at the top level, as in the whole body.
      auto& part = NewMessage<ContentManifestPayload>(arena);
      if (!part.ParseFromArray(payload_body + starts[record], static_cast<int>(record_end - starts[record])) ||
          part.mappings_size() != 1) {
        group_decoded[group] = false;
        return;
      }
      decoded.entries[record] = part.mutable_mappings()->UnsafeArenaReleaseLast();
    }
  });
  for (size_t group = 0; group < groups; ++group)
    if (!group_decoded[group]) RaiseUndecodable();
  decoded.payload_crc32 = PayloadLengthCrc32(stream);
  for (size_t group = 0; group < groups; ++group)
    decoded.payload_crc32 =
        Crc32Combine(decoded.payload_crc32, crcs[group], group_begin(group + 1) - group_begin(group));
  return decoded;
}

void DepotManifest::FinishRecords(MemoryStream& stream, uint32_t payload_crc32, SignedBytesHash& signed_bytes) {
  ParseAfterPayload(stream, payload_crc32, signed_bytes, metadata, signature);
}

void HashSignedBytes(const uint8_t* file, size_t size, SignedBytesHash& signed_bytes) {
  // Where Parse finds the signed bytes' end: after a payload section that the file holds.
  if (size < PayloadBodyOffset) return;
  const size_t payload_size = DecodeUInt32(file + PayloadLengthOffset);
  if (payload_size > size - PayloadBodyOffset) return;
  MemoryStream stream(file, size);
  stream.cursor = file + PayloadBodyOffset + payload_size;
  const uint8_t* const signed_end = SignedBytesEnd(stream);
  if (signed_end != nullptr) HashInSteps(file, signed_end, signed_bytes, [](const uint8_t*) {});
}
