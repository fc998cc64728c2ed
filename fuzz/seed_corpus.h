#pragma once

#include <string>
#include <vector>

// One starting input for the fuzzer, made by the test builder.
struct Seed {
  std::string name;   // file name in the corpus folder
  std::string bytes;  // the manifest file
  bool parses;        // true when the tool accepts it
  bool signed_with_sample_key;  // verifies only when the tool is built with the sample key
};

// Valid manifests, signed and unsigned, with clear and encrypted names and every field of
// the schema, and damaged ones that fail at each check of the parser. Each is small, so
// that the fuzzer mutates it quickly.
std::vector<Seed> SeedCorpus();
