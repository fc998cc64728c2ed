// Writes the split target's seed corpus into the folder given, one file per seed.
#include <cstdio>
#include <string>

#include "split_seed_corpus.h"
#include "support/manifest_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: manifest_split_fuzz_corpus FOLDER\n", stderr);
    return 1;
  }
  for (const Seed& seed : SplitSeedCorpus()) WriteFileBytes(std::string(argv[1]) + "/" + seed.name, seed.bytes);
  return 0;
}
