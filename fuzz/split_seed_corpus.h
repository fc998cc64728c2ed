#pragma once

#include <vector>

#include "seed_corpus.h"

// Starting inputs for the split target (split_one_input.h), made by the test builder: payload
// bodies that tempt the cut guesses (record-like runs inside names, hashes and unknown
// fields), that hold what a range must not decode differently (groups across cuts, nesting
// at and around the library's limit of 100, non-canonical lengths, field 1 with other wire
// types) and that fail part way, each cut several ways: guessed, at its top-level records,
// one byte past them, and evenly. `parses` says whether the body decodes.
std::vector<Seed> SplitSeedCorpus();
