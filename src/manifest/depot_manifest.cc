#include "manifest/depot_manifest.h"

#include <stdexcept>

#include "manifest/integrity.h"
#include "manifest/large_block.h"
#include "manifest/manifest_format.h"

namespace {

// Arena blocks grow from 64 KiB to 32 MiB and come from LargeBlock, so a large payload
// decodes into a few huge-page blocks instead of thousands of heap blocks.
google::protobuf::ArenaOptions DecodeArenaOptions() {
  google::protobuf::ArenaOptions options;
  options.start_block_size = size_t{64} << 10;
  options.max_block_size = size_t{32} << 20;
  options.block_alloc = &LargeBlock::Allocate;
  options.block_dealloc = &LargeBlock::Free;
  return options;
}

template <typename Message>
Message& NewMessage(google::protobuf::Arena& arena) {
  return *google::protobuf::Arena::CreateMessage<Message>(&arena);
}

}  // namespace

DepotManifest::DepotManifest()
    : arena(DecodeArenaOptions()),
      payload(NewMessage<ContentManifestPayload>(arena)),
      metadata(NewMessage<ContentManifestMetadata>(arena)),
      signature(NewMessage<ContentManifestSignature>(arena)) {}

void ReadSection(MemoryStream& stream, uint32_t tag, google::protobuf::MessageLite& message) {
  if (stream.ReadUInt32() != tag) throw std::runtime_error("Invalid signature in manifest data");
  const uint32_t size = stream.ReadUInt32();
  const uint8_t* body = stream.Take(size);
  // The library's own parse from an array has no size limit; the format has one.
  if (size > MaxSectionBodySize || !message.ParseFromArray(body, static_cast<int>(size)))
    throw std::runtime_error("Failed to deserialize protobuf message from manifest data");
}

void DepotManifest::Parse(MemoryStream& stream) {
  ReadSection(stream, PayloadMagic, payload);
  ReadSection(stream, MetadataMagic, metadata);
  // The signature covers everything before the signature section.
  const size_t signed_size = static_cast<size_t>(stream.cursor - stream.begin);
  ReadSection(stream, SignatureMagic, signature);
  if (stream.ReadUInt32() != ManifestEndMagic)
    throw std::runtime_error("Invalid EOF signature in manifest data");
  if (stream.cursor != stream.end) throw std::runtime_error("Manifest data longer than expected");

  CheckPayloadCrc32(stream.begin, metadata);
  const std::string& signature_bytes = signature.signature();
  if (!signature_bytes.empty() &&
      !VerifyManifestSignature(stream.begin, signed_size,
                               reinterpret_cast<const uint8_t*>(signature_bytes.data()),
                               signature_bytes.size()))
    throw std::runtime_error("Manifest data RSA signature mismatch");
}
