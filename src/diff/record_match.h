#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The top-level records of a payload body (MappingRecordStarts) and the body they tile.
struct PayloadRecords {
  const uint8_t* body;
  size_t size;
  std::vector<uint32_t> starts;

  size_t count() const { return starts.size(); }
  size_t End(size_t record) const { return record + 1 < starts.size() ? starts[record + 1] : size; }
};

// For each record of NEW, a record of OLD with exactly the same bytes (any one, when OLD has
// several), or NoRecord. Works in blocks of records on several threads.
constexpr uint32_t NoRecord = UINT32_MAX;
std::vector<uint32_t> MatchRecords(const PayloadRecords& old_records, const PayloadRecords& new_records);
