#include "manifest/depot_manifest.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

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
    for (const uint8_t* at = stream.begin; at < signed_end;) {
      const size_t step = std::min(HashStep, static_cast<size_t>(signed_end - at));
      signed_bytes.Update(at, step);
      at += step;
      release.Hashed(at);
    }
  });
  if (!decode.Finish()) RaiseUndecodable();
  // The CRC-32 covers the payload length field and body.
  const uint32_t payload_crc32 = decode.Crc32After(
      Crc32(stream.begin + PayloadLengthOffset, PayloadBodyOffset - PayloadLengthOffset));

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
