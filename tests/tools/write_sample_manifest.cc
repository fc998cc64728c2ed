// Writes the bundled sample manifests, signed with the sample key, into the folder given:
// sample.manifest and sample-v2.manifest, a later version of the same depot. PKCS #1 v1.5
// signatures are deterministic, so the files come out the same every time.
#include <cstdio>
#include <string>

#include "support/manifest_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: manifest_sample_writer FOLDER\n", stderr);
    return 1;
  }
  const std::string folder = argv[1];
  ContentManifestPayload payload;
  ContentManifestMetadata metadata;
  SampleManifestMessages(payload, metadata);
  WriteFileBytes(folder + "/sample.manifest", BuildSignedManifest(payload, metadata));
  SampleV2ManifestMessages(payload, metadata);
  WriteFileBytes(folder + "/sample-v2.manifest", BuildSignedManifest(payload, metadata));
  return 0;
}
