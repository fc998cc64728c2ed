#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Where the top-level records of a payload body start, when the body is nothing but mapping
// records in their plain encoding: each record's key the single byte 0x0A (field 1,
// length-delimited), its length a varint of the fewest bytes, its content within the body,
// the records tiling the body. Then the body decodes exactly as its records do one by one,
// each as a payload of one record: record k is entry k. For any other body (another field,
// another encoding of a key or a length, a record that runs past the end), nothing: such a
// body is decoded whole.
std::optional<std::vector<uint32_t>> MappingRecordStarts(const uint8_t* body, size_t size);

// A stretch [begin, end) of a payload body, by offsets.
struct BodyRange {
  uint32_t begin = 0, end = 0;
  bool empty() const { return begin == end; }
};

// Where the content of the record that starts at `start` (a start of MappingRecordStarts)
// begins: after its key and its length.
size_t RecordContentBegin(const uint8_t* body, size_t start);

// The record's chunks: the mapping's fields 6 (length-delimited), when the record has some
// and they follow one another, nothing between them, so that one stretch of the body holds
// every chunk of the record and nothing else. The record is [start, end) of the body. Found
// by reading the keys and lengths of the record's fields; nothing when they do not read as
// the plain wire format (a group, an unknown wire type, a field number 0, a value past the
// end), as for a record without chunks or with chunks apart.
std::optional<BodyRange> ChunkFieldsOf(const uint8_t* body, size_t start, size_t end);
