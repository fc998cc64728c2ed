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
