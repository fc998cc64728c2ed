#pragma once

#include <gtest/gtest.h>

#include <string>

#include "manifest/manifest_public_key.h"
#include "support/manifest_builder.h"

// True when the tool was built with the repository's sample key, the only key whose private
// half the tests hold.
inline bool BuiltWithSampleKey() {
  const std::string sample = SamplePublicKey();
  return std::string(ManifestPublicKey.begin(), ManifestPublicKey.end()) == sample;
}

#define SKIP_UNLESS_SAMPLE_KEY()                                                       \
  if (!BuiltWithSampleKey())                                                           \
  GTEST_SKIP() << "built with MANIFEST_PUBLIC_KEY other than the sample key; signed " \
                  "test manifests cannot verify"
