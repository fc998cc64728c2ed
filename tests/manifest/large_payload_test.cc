// A payload of many megabytes decodes to exactly the messages it was made from, through the
// tool's own loading and parse: the path on which the payload is decoded in blocks and the
// blocks already decoded are let go of.
#include <gtest/gtest.h>

#include <string>

#include "load/read_whole_file.h"
#include "manifest/depot_manifest.h"
#include "support/manifest_builder.h"
#include "support/native_names.h"
#include "support/run_tool.h"

namespace {

TEST(LargePayloadTest, DecodesToTheMessagesItWasMadeFrom) {
  ContentManifestPayload payload;
  for (int i = 0; i < 40000; ++i) {
    std::string name = "depot/folder" + std::to_string(i % 97) + "/file-" + std::to_string(i);
    name.append(static_cast<size_t>(i % 41), static_cast<char>('a' + i % 26));
    std::string sha(20, '\0');
    for (size_t b = 0; b < sha.size(); ++b) sha[b] = static_cast<char>(i * 7 + static_cast<int>(b));
    AddEntry(payload, name, static_cast<uint64_t>(i) * 4099, i % 13 == 0 ? 0x40 : 0x20, sha, i % 9);
  }
  const std::string body = payload.SerializeAsString();
  ASSERT_GT(body.size(), size_t{8} << 20);
  ContentManifestMetadata metadata;
  metadata.set_depot_id(5);

  TempDir dir;
  const std::string path = dir.File("large");
  WriteFileBytes(path, BuildManifest({body, metadata, true, Signing::None}));
  DepotManifest manifest;
  {
    const ByteBuffer bytes = ReadWholeFile(Native(path).c_str());
    MemoryStream stream(bytes.data(), bytes.size);
    manifest.Parse(stream, &bytes.block);
  }
  EXPECT_EQ(manifest.payload.mappings_size(), payload.mappings_size());
  EXPECT_TRUE(manifest.payload.SerializeAsString() == body) << "decoded payload differs";
  EXPECT_EQ(manifest.metadata.depot_id(), 5u);
}

}  // namespace
