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

// RecordsDecode takes the records in groups of about this many bytes: each group's CRC-32 and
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
                       ContentManifestMetadata& metadata, ContentManifestSignature& signature,
                       PublicKeys extra_keys) {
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
                               signature_bytes.size(), extra_keys))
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

void DepotManifest::Parse(MemoryStream& stream, const LargeBlock* file, PublicKeys extra_keys) {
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
  ParseAfterPayload(stream, decode.Crc32After(PayloadLengthCrc32(stream)), signed_bytes, metadata, signature,
                    extra_keys);
}

void DepotManifest::FinishAfterPayload(MemoryStream& stream, uint32_t payload_crc32, SignedBytesHash& signed_bytes,
                                      PublicKeys extra_keys) {
  ParseAfterPayload(stream, payload_crc32, signed_bytes, metadata, signature, extra_keys);
}

PayloadRangesDecode::PayloadRangesDecode(DepotManifest& manifest, MemoryStream& stream, const LargeBlock* file,
                                         size_t ranges, const std::atomic<const uint8_t*>& hashed)
    : stream_(stream),
      body_(TakeSectionBody(stream, PayloadMagic, size_)),
      hashed_(hashed),
      decode_(body_, size_, GuessPayloadCuts(body_, size_, size_ < 2 * MinBodyBytesPerThread ? 1 : ranges),
              manifest.payload, manifest.arena),
      release_(file, body_, decode_) {}

void PayloadRangesDecode::Run(size_t task) {
  const bool decoded = decode_.DecodeRange(task);
  release_.Hashed(hashed_.load(std::memory_order_acquire));
  release_.Decoded(task, decoded);
}

uint32_t PayloadRangesDecode::Finish() {
  if (!decode_.Finish()) RaiseUndecodable();
  return decode_.Crc32After(PayloadLengthCrc32(stream_));
}

RecordsDecode::RecordsDecode(DepotManifest& manifest, MemoryStream& stream, const std::vector<uint32_t>& starts,
                             const std::vector<bool>& decode, const std::vector<BodyRange>& left_out)
    : manifest_(manifest),
      stream_(stream),
      body_(TakeSectionBody(stream, PayloadMagic, size_)),
      starts_(starts),
      decode_(decode),
      left_out_(left_out),
      entries_(starts.size(), nullptr),
      crcs_(std::clamp<size_t>(size_ / RecordGroupBytes, starts.empty() ? 0 : 1, starts.size()), 0),
      group_decoded_(std::make_unique<bool[]>(crcs_.size())) {}

size_t RecordsDecode::GroupBegin(size_t group) const {
  return group == crcs_.size() ? size_ : starts_[group * starts_.size() / crcs_.size()];
}

void RecordsDecode::Run(size_t group) {
  // The CRC-32 of the group's bytes, and the decode of those of its records to be decoded.
  const size_t groups = crcs_.size();
  const size_t begin = GroupBegin(group), end = GroupBegin(group + 1);
  crcs_[group] = Crc32(body_ + begin, end - begin);
  group_decoded_[group] = true;
  std::string fields;  // a record's content less the stretch left out
  for (size_t record = group * starts_.size() / groups; record < (group + 1) * starts_.size() / groups; ++record) {
    if (!decode_[record]) continue;
    const size_t record_end = record + 1 < starts_.size() ? starts_[record + 1] : size_;
    if (!left_out_.empty() && !left_out_[record].empty()) {
      // Fields that follow one another decode as each in turn would: the stretch's
      // neighbours, joined, decode to the entry less what the stretch holds.
      const auto* content = reinterpret_cast<const char*>(body_);
      const size_t content_begin = RecordContentBegin(body_, starts_[record]);
      fields.assign(content + content_begin, content + left_out_[record].begin);
      fields.append(content + left_out_[record].end, content + record_end);
      auto& entry = NewMessage<ContentManifestPayload_FileMapping>(manifest_.arena);
      if (!entry.ParseFromArray(fields.data(), static_cast<int>(fields.size()))) {
        group_decoded_[group] = false;
        return;
      }
      entries_[record] = &entry;
      continue;
    }
    // A payload of this one record: decoded at the top level, as in the whole body.
    auto& part = NewMessage<ContentManifestPayload>(manifest_.arena);
    if (!part.ParseFromArray(body_ + starts_[record], static_cast<int>(record_end - starts_[record])) ||
        part.mappings_size() != 1) {
      group_decoded_[group] = false;
      return;
    }
    entries_[record] = part.mutable_mappings()->UnsafeArenaReleaseLast();
  }
}

DecodedRecords RecordsDecode::Finish() {
  for (size_t group = 0; group < crcs_.size(); ++group)
    if (!group_decoded_[group]) RaiseUndecodable();
  DecodedRecords decoded{std::move(entries_), PayloadLengthCrc32(stream_)};
  for (size_t group = 0; group < crcs_.size(); ++group)
    decoded.payload_crc32 = Crc32Combine(decoded.payload_crc32, crcs_[group], GroupBegin(group + 1) - GroupBegin(group));
  return decoded;
}

void HashSignedBytes(const uint8_t* file, size_t size, SignedBytesHash& signed_bytes,
                     std::atomic<const uint8_t*>* hashed) {
  // Where Parse finds the signed bytes' end: after a payload section that the file holds.
  if (size < PayloadBodyOffset) return;
  const size_t payload_size = DecodeUInt32(file + PayloadLengthOffset);
  if (payload_size > size - PayloadBodyOffset) return;
  MemoryStream stream(file, size);
  stream.cursor = file + PayloadBodyOffset + payload_size;
  const uint8_t* const signed_end = SignedBytesEnd(stream);
  if (signed_end == nullptr) return;
  HashInSteps(file, signed_end, signed_bytes, [&](const uint8_t* at) {
    if (hashed != nullptr) hashed->store(at, std::memory_order_release);
  });
}
