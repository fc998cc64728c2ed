// The schema as the protobuf library sees it, and the decoding rules the reader relies on.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "content_manifest.pb.h"

namespace {

std::string Bytes(std::initializer_list<uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(SchemaTest, FileDescriptorIsTheDeclaredSchema) {
  const google::protobuf::FileDescriptor* file = ContentManifestPayload::descriptor()->file();
  EXPECT_EQ(file->name(), "content_manifest.proto");
  EXPECT_EQ(file->package(), "");
  google::protobuf::FileDescriptorProto proto;
  file->CopyTo(&proto);
  EXPECT_EQ(proto.SerializeAsString().size(), 680u);
  EXPECT_EQ(ContentManifestPayload_FileMapping_ChunkData::descriptor()->full_name(),
            "ContentManifestPayload.FileMapping.ChunkData");
}

TEST(SchemaTest, DecodingRules) {
  ContentManifestMetadata metadata;
  // depot_id twice: the last value wins; an undeclared field 10 is skipped.
  ASSERT_TRUE(metadata.ParseFromString(Bytes({0x08, 0x01, 0x08, 0x07, 0x50, 0x05})));
  EXPECT_EQ(metadata.depot_id(), 7u);
  // bool from the varint 2.
  ASSERT_TRUE(metadata.ParseFromString(Bytes({0x20, 0x02})));
  EXPECT_TRUE(metadata.filenames_encrypted());
  // crc as a varint (wrong wire type) is set aside; the chunk still decodes.
  ContentManifestPayload_FileMapping_ChunkData chunk;
  ASSERT_TRUE(chunk.ParseFromString(Bytes({0x10, 0x05})));
  EXPECT_FALSE(chunk.has_crc());
  for (const std::string& bad : {Bytes({0x08}), Bytes({0x00}), Bytes({0x0A, 0x05, 0x61}),
                                 Bytes({0x0E}), Bytes({0x0F}), Bytes({0x0C})}) {
    EXPECT_FALSE(metadata.ParseFromString(bad)) << testing::PrintToString(bad);
  }
}

// Names are bytes: one that is not UTF-8 decodes, and the library says nothing about it.
TEST(SchemaTest, NonUtf8NameDecodesSilently) {
  const std::string payload = Bytes({0x0A, 0x04, 0x0A, 0x02, 0xC3, 0x28});
  ::testing::internal::CaptureStderr();
  ContentManifestPayload decoded;
  const bool ok = decoded.ParseFromString(payload);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok);
  EXPECT_EQ(decoded.mappings(0).filename(), Bytes({0xC3, 0x28}));
  EXPECT_EQ(err, "");
}

}  // namespace
