// Writes the key target's seed corpus into the folder given, one file per seed.
#include <cstdio>
#include <string>

#include "key_seed_corpus.h"
#include "support/manifest_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: manifest_key_fuzz_corpus FOLDER\n", stderr);
    return 1;
  }
  for (const KeySeed& seed : KeySeedCorpus()) WriteFileBytes(std::string(argv[1]) + "/" + seed.name, seed.bytes);
  return 0;
}
