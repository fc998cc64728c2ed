#include "load/load_manifest.h"

#include "load/read_whole_file.h"
#include "manifest/memory_stream.h"
#include "platform/process.h"

LoadedManifest LoadManifest(const NativePathChar* path, const std::function<void()>& file_read,
                            PublicKeys extra_keys) {
  // The file bytes live only while parsing, the payload body's only until it is decoded.
  const ByteBuffer bytes = ReadWholeFile(path);
  if (file_read) file_read();
  return ParseManifestFile(bytes, extra_keys);
}

LoadedManifest ParseManifestFile(const ByteBuffer& bytes, PublicKeys extra_keys) {
  LoadedManifest manifest(new DepotManifest);
  PrepareHeapForDecode(bytes.size);
  MemoryStream stream(bytes.data(), bytes.size);
  manifest->Parse(stream, &bytes.block, extra_keys);
  return manifest;
}
