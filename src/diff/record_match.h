#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "diff/entry_number.h"
#include "manifest/payload_records.h"

// The top-level records of a payload body (MappingRecordStarts) and the body they tile.
struct PayloadRecords {
  const uint8_t* body;
  size_t size;
  std::vector<uint32_t> starts;

  size_t count() const { return starts.size(); }
  size_t End(size_t record) const { return record + 1 < starts.size() ? starts[record + 1] : size; }
};

// For each record of NEW, a record of OLD with exactly the same bytes (any one, when OLD has
// several), or NoEntry. Works in blocks of records on several threads.
std::vector<uint32_t> MatchRecords(const PayloadRecords& old_records, const PayloadRecords& new_records);

// For each record of NEW that `same` (MatchRecords') leaves without a match: a record of OLD
// whose chunks fields (ChunkFieldsOf) are the same bytes as its own, and where its own lie;
// or NoEntry and an empty range. Such a record of NEW differs from OLD's in other fields
// only (a mapping's flags, its name), and its chunks decode to OLD's. Works in blocks of
// records on up to `threads` threads.
struct ChunkFieldsMatch {
  std::vector<uint32_t> old_record;
  std::vector<BodyRange> chunks;
};
ChunkFieldsMatch MatchChunkFields(const PayloadRecords& old_records, const PayloadRecords& new_records,
                                  const std::vector<uint32_t>& same, unsigned threads);
