// Writes the bundled sample manifest, signed with the sample key, to the path given.
// PKCS #1 v1.5 signatures are deterministic, so the file comes out the same every time.
#include <cstdio>

#include "support/manifest_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: manifest_sample_writer OUTPUT\n", stderr);
    return 1;
  }
  ContentManifestPayload payload;
  ContentManifestMetadata metadata;
  SampleManifestMessages(payload, metadata);
  WriteFileBytes(argv[1], BuildSignedManifest(payload, metadata));
  return 0;
}
