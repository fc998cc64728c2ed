#include "manifest/depot_manifest.h"

#include <google/protobuf/io/zero_copy_stream.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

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

[[noreturn]] void RaiseUndecodable() {
  throw std::runtime_error("Failed to deserialize protobuf message from manifest data");
}

// Checks a section's tag and length and takes its body; sets `size` to the body's length.
const uint8_t* TakeSectionBody(MemoryStream& stream, uint32_t tag, uint32_t& size) {
  if (stream.ReadUInt32() != tag) throw std::runtime_error("Invalid signature in manifest data");
  size = stream.ReadUInt32();
  const uint8_t* body = stream.Take(size);
  // The library's own parse has no size limit; the format has one.
  if (size > MaxSectionBodySize) RaiseUndecodable();
  return body;
}

// Hands the payload body to the decoder in blocks that end on 2 MiB boundaries of memory, a
// huge page each where the file block has them. Every byte goes to the checksums once, as its
// block is first handed out, while it is about to be decoded and in the cache anyway. With a
// file block, everything before the last two blocks handed out is discarded: the decoder
// reads one block ahead and never goes back further than the block before.
class PayloadInput final : public google::protobuf::io::ZeroCopyInputStream {
 public:
  PayloadInput(const uint8_t* body, uint32_t size, ManifestChecksums& checksums,
               const LargeBlock* file)
      : end_(body + size), position_(body), checked_(body), discarded_(body),
        kept_{body, body}, start_(body), checksums_(checksums), file_(file) {}

  bool Next(const void** data, int* size) override {
    if (position_ == end_) return false;
    const auto address = reinterpret_cast<uintptr_t>(position_);
    const uint8_t* block_end =
        position_ + std::min<uintptr_t>((address | (BlockSize - 1)) + 1 - address,
                                        static_cast<uintptr_t>(end_ - position_));
    CheckUpTo(block_end);
    if (file_ != nullptr && discarded_ < kept_[0]) {
      file_->Discard(discarded_, kept_[0]);
      discarded_ = kept_[0];
    }
    kept_[0] = kept_[1];
    kept_[1] = position_;
    *data = position_;
    *size = static_cast<int>(block_end - position_);
    position_ = block_end;
    return true;
  }

  void BackUp(int count) override { position_ -= count; }

  bool Skip(int count) override {
    const auto skipped = std::min(static_cast<ptrdiff_t>(count), end_ - position_);
    position_ += skipped;
    return skipped == count;
  }

  int64_t ByteCount() const override { return position_ - start_; }

  // Sends what the decoder has not asked for to the checksums too.
  void Finish() { CheckUpTo(end_); }

 private:
  static constexpr uintptr_t BlockSize = uintptr_t{2} << 20;

  void CheckUpTo(const uint8_t* end) {
    if (end <= checked_) return;
    checksums_.AddPayload(checked_, static_cast<size_t>(end - checked_));
    checked_ = end;
  }

  const uint8_t* const end_;
  const uint8_t* position_;
  const uint8_t* checked_;    // the checksums have every byte before this
  const uint8_t* discarded_;  // the file block has no bytes left before this
  const uint8_t* kept_[2];    // starts of the last two blocks handed out, older first
  const uint8_t* const start_;
  ManifestChecksums& checksums_;
  const LargeBlock* const file_;
};

}  // namespace

DepotManifest::DepotManifest()
    : arena(DecodeArenaOptions()),
      payload(NewMessage<ContentManifestPayload>(arena)),
      metadata(NewMessage<ContentManifestMetadata>(arena)),
      signature(NewMessage<ContentManifestSignature>(arena)) {}

void ReadSection(MemoryStream& stream, uint32_t tag, google::protobuf::MessageLite& message) {
  uint32_t size = 0;
  const uint8_t* body = TakeSectionBody(stream, tag, size);
  if (!message.ParseFromArray(body, static_cast<int>(size))) RaiseUndecodable();
}

void ReadPayloadSection(MemoryStream& stream, ContentManifestPayload& payload,
                        ManifestChecksums& checksums, const LargeBlock* file) {
  const uint8_t* section = stream.cursor;
  uint32_t size = 0;
  const uint8_t* body = TakeSectionBody(stream, PayloadMagic, size);
  checksums.AddSignedOnly(section, PayloadLengthOffset);
  checksums.AddPayload(section + PayloadLengthOffset, 4);
  PayloadInput input(body, size, checksums, file);
  if (!payload.ParseFromZeroCopyStream(&input)) RaiseUndecodable();
  input.Finish();
}

void DepotManifest::Parse(MemoryStream& stream, const LargeBlock* file) {
  ManifestChecksums checksums;
  ReadPayloadSection(stream, payload, checksums, file);
  // The signature covers the payload and metadata sections whole.
  const uint8_t* metadata_section = stream.cursor;
  ReadSection(stream, MetadataMagic, metadata);
  checksums.AddSignedOnly(metadata_section, static_cast<size_t>(stream.cursor - metadata_section));
  ReadSection(stream, SignatureMagic, signature);
  if (stream.ReadUInt32() != ManifestEndMagic)
    throw std::runtime_error("Invalid EOF signature in manifest data");
  if (stream.cursor != stream.end) throw std::runtime_error("Manifest data longer than expected");

  CheckPayloadCrc32(checksums.payload_crc32(), metadata);
  const std::string& signature_bytes = signature.signature();
  if (!signature_bytes.empty() &&
      !VerifyManifestSignature(checksums.signed_bytes(),
                               reinterpret_cast<const uint8_t*>(signature_bytes.data()),
                               signature_bytes.size()))
    throw std::runtime_error("Manifest data RSA signature mismatch");
}
