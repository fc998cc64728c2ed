#pragma once

#include <vector>

#include "seed_corpus.h"

// Starting inputs for the store target (store_one_input.h): intact frames of several sizes
// and levels, checked with and without the chunk's size, and frames that fail each check:
// cut short, with bytes or a second frame after them, two frames of one chunk, another
// chunk's SHA-1 or size, no content size, a skippable frame, a window larger than the chunk,
// reads that fail. `parses` says whether the check finds the frame intact.
std::vector<Seed> StoreSeedCorpus();

// A frame of `content` whose header asks for a window of 2^window_log bytes, larger than the
// content needs, and gives the content size: a valid frame that the store's decoder refuses.
std::string LargeWindowFrame(const std::string& content, int window_log);
