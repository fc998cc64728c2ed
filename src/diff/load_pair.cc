#include "diff/load_pair.h"

#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "diff/entry_blocks.h"
#include "diff/record_match.h"
#include "load/read_whole_file.h"
#include "manifest/manifest_format.h"
#include "manifest/memory_stream.h"
#include "manifest/payload_records.h"
#include "pipeline/parallel.h"
#include "platform/process.h"

namespace {

using FileMapping = ContentManifestPayload_FileMapping;

// A decoding thread pays for itself from this much payload body on.
constexpr size_t MinBodyBytesPerThread = size_t{512} << 10;

// The first manifest's decode ranges per decoding thread: more ranges than threads even out
// the ranges' costs, as in Parse.
constexpr size_t RangesPerThread = 4;

// When the second manifest's records without a twin in the first hold at least this share of
// its body, its chunks are looked for among the first's (MatchChunkFields) before its decode:
// a record whose other fields alone changed then decodes without its chunks, which are most
// of its bytes. Below it, the few records decode whole, sooner than the look would take.
constexpr size_t ChunkMatchShare = 8;  // one eighth

// The bytes of the records of `records` that `old_record` leaves without a twin.
size_t UnmatchedBytes(const PayloadRecords& records, const std::vector<uint32_t>& old_record) {
  size_t bytes = 0;
  for (size_t record = 0; record < old_record.size(); ++record)
    if (old_record[record] == NoEntry) bytes += records.End(record) - records.starts[record];
  return bytes;
}

// The records of a file's payload body, when its length field keeps the body within the file
// and the body is nothing but mapping records; else nothing. A look ahead only: the parse
// checks the framing and raises what it finds.
std::optional<PayloadRecords> RecordsOf(const ByteBuffer& file) {
  if (file.size < PayloadBodyOffset) return std::nullopt;
  const uint32_t size = DecodeUInt32(file.data() + PayloadLengthOffset);
  if (size > file.size - PayloadBodyOffset || size > MaxSectionBodySize) return std::nullopt;
  const uint8_t* body = file.data() + PayloadBodyOffset;
  std::optional<std::vector<uint32_t>> starts = MappingRecordStarts(body, size);
  if (!starts) return std::nullopt;
  return PayloadRecords{body, size, std::move(*starts)};
}

// Runs `step`; the error that it raised, or null.
std::exception_ptr Capture(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Each side's parse of its file as LoadManifest parses it, on half of the CPUs, for the sides
// that `parse` names; errors go to `pair`.
void ParseEach(const ByteBuffer (&files)[2], const std::array<bool, 2>& parse, PublicKeys extra_keys,
               LoadedPair& pair) {
  const std::vector<std::exception_ptr> errors = ParallelForEach(2, 2, [&](size_t side) {
    if (parse[side]) pair.manifests[side] = ParseManifestFile(files[side], extra_keys);
  });
  for (size_t side = 0; side < 2; ++side)
    if (parse[side]) pair.errors[side] = errors[side];
}

// A pair's load once both bodies are known to be mapping records: what each phase leaves
// for the next. The second manifest decodes only its records that are no record of the
// first's, and of those whose chunks are the first's, the other fields.
struct PairDecode {
  PairDecode(const ByteBuffer (&files)[2], const PayloadRecords& old_records, const PayloadRecords& new_records)
      : files(files),
        old_records(old_records),
        new_records(new_records),
        streams{MemoryStream(files[0].data(), files[0].size), MemoryStream(files[1].data(), files[1].size)} {}

  const ByteBuffer (&files)[2];
  const PayloadRecords& old_records;
  const PayloadRecords& new_records;
  std::vector<uint32_t> old_record;  // per record of the second: its twin in the first, or NoEntry
  ChunkFieldsMatch chunks_of;
  DecodedRecords new_decoded;
  MemoryStream streams[2];
  SignedBytesHash signed_bytes[2];
  std::atomic<const uint8_t*> old_hashed{nullptr};
  uint32_t old_crc32 = 0;
  std::exception_ptr old_error, new_error;
};

// Matches the records, and the chunks fields when many records differ, then decodes both
// payloads, the second's only where it needs to, in one queue of tasks.
void MatchAndDecode(PairDecode& d, LoadedPair& pair) {
  d.old_record = MatchRecords(d.old_records, d.new_records);
  // Before the first manifest's decode, which lets its body's pages go behind it.
  if (UnmatchedBytes(d.new_records, d.old_record) >= d.new_records.size / ChunkMatchShare)
    d.chunks_of = MatchChunkFields(d.old_records, d.new_records, d.old_record,
                                   ThreadsFor(d.old_records.count(), MinEntriesPerThread, UINT_MAX));
  std::vector<bool> decode(d.old_record.size());
  for (size_t record = 0; record < d.old_record.size(); ++record) decode[record] = d.old_record[record] == NoEntry;
  // Both decodes' tasks in one queue, on the CPUs that the SHA-1s leave: however the work
  // falls between the two, they end together.
  const unsigned cpus = UsableCpuCount();
  const unsigned threads = ThreadsFor(d.old_records.size + d.new_records.size, MinBodyBytesPerThread,
                                      std::max(1u, cpus > 2 ? cpus - 2 : 1));
  pair.manifests[0] = LoadedManifest(new DepotManifest);
  pair.manifests[1] = LoadedManifest(new DepotManifest);
  PrepareHeapForDecode(d.files[0].size);
  std::optional<PayloadRangesDecode> old_decode;
  std::optional<RecordsDecode> new_decode;
  d.old_error = Capture([&] {
    old_decode.emplace(*pair.manifests[0], d.streams[0], &d.files[0].block, threads * RangesPerThread, d.old_hashed);
  });
  d.new_error = Capture(
      [&] { new_decode.emplace(*pair.manifests[1], d.streams[1], d.new_records.starts, decode, d.chunks_of.chunks); });
  const size_t old_tasks = old_decode ? old_decode->tasks() : 0, new_tasks = new_decode ? new_decode->tasks() : 0;
  const std::vector<std::exception_ptr> errors = ParallelForEach(
      threads, old_tasks + new_tasks,
      [&](size_t task) { task < old_tasks ? old_decode->Run(task) : new_decode->Run(task - old_tasks); }, false);
  for (size_t task = 0; task < errors.size(); ++task) {
    std::exception_ptr& error = task < old_tasks ? d.old_error : d.new_error;
    if (errors[task] && !error) error = errors[task];
  }
  if (!d.old_error) d.old_error = Capture([&] { d.old_crc32 = old_decode->Finish(); });
  if (!d.new_error) d.new_error = Capture([&] { d.new_decoded = new_decode->Finish(); });
}

// MatchAndDecode beside the SHA-1s, the longest chains of the loads, each on a thread of its
// own from the start; then the rest of each parse. The errors go to `pair`.
void DecodeBoth(PairDecode& d, PublicKeys extra_keys, LoadedPair& pair) {
  const std::vector<std::exception_ptr> outer_errors = ParallelForEach(
      3, 3,
      [&](size_t task) {
        if (task == 1) return HashSignedBytes(d.files[1].data(), d.files[1].size, d.signed_bytes[1]);
        if (task == 2) return HashSignedBytes(d.files[0].data(), d.files[0].size, d.signed_bytes[0], &d.old_hashed);
        MatchAndDecode(d, pair);
      },
      false);
  // The match failing (out of memory) fails both loads.
  if (outer_errors[0]) d.old_error = d.new_error = outer_errors[0];
  if (outer_errors[1] && !d.new_error) d.new_error = outer_errors[1];
  if (outer_errors[2] && !d.old_error) d.old_error = outer_errors[2];
  pair.errors = {d.old_error, d.new_error};
  for (size_t side = 0; side < 2; ++side) {
    if (pair.errors[side]) continue;
    const uint32_t crc32 = side == 0 ? d.old_crc32 : d.new_decoded.payload_crc32;
    pair.errors[side] = Capture(
        [&] { pair.manifests[side]->FinishAfterPayload(d.streams[side], crc32, d.signed_bytes[side], extra_keys); });
  }
}

// The second manifest's entries in stored order: each record's own entry, or the first
// manifest's entry for the same bytes. The second payload's list points at the first
// payload's entries without owning them: neither arena frees a message one by one, and both
// live as long as the pair.
void ListEntries(const PairDecode& d, LoadedPair& pair) {
  ContentManifestPayload& old_payload = pair.manifests[0]->payload;
  auto& mappings = *pair.manifests[1]->payload.mutable_mappings();
  const std::vector<FileMapping*>& new_entries = d.new_decoded.entries;
  mappings.Reserve(static_cast<int>(new_entries.size()));
  pair.shared.assign(new_entries.size(), NoEntry);
  for (size_t record = 0; record < new_entries.size(); ++record) {
    if (new_entries[record] != nullptr) {
      mappings.UnsafeArenaAddAllocated(new_entries[record]);
      continue;
    }
    mappings.UnsafeArenaAddAllocated(old_payload.mutable_mappings(static_cast<int>(d.old_record[record])));
    pair.shared[record] = d.old_record[record];
  }
}

// An entry decoded without its chunks gets those of the first manifest's entry for the same
// chunks bytes: their messages, shared as whole entries are.
void ShareChunks(const PairDecode& d, LoadedPair& pair) {
  if (d.chunks_of.old_record.empty()) return;
  ContentManifestPayload& old_payload = pair.manifests[0]->payload;
  const std::vector<FileMapping*>& new_entries = d.new_decoded.entries;
  const unsigned threads = ThreadsFor(new_entries.size(), MinEntriesPerThread, UINT_MAX);
  ParallelFor(threads, BlockCount(new_entries.size()), [&](size_t block) {
    const EntryRange range = BlockRange(block, new_entries.size());
    for (size_t record = range.begin; record < range.end; ++record) {
      const uint32_t twin = d.chunks_of.old_record[record];
      if (twin == NoEntry) continue;
      pair.shared[record] = twin | LoadedPair::ChunksOnly;
      auto& old_chunks = *old_payload.mutable_mappings(static_cast<int>(twin))->mutable_chunks();
      auto& chunks = *new_entries[record]->mutable_chunks();
      chunks.Reserve(old_chunks.size());
      for (auto& chunk : old_chunks) chunks.UnsafeArenaAddAllocated(&chunk);
    }
  });
}

}  // namespace

LoadedPair LoadManifestPair(const NativePathChar* first, const NativePathChar* second, PublicKeys extra_keys) {
  const NativePathChar* const paths[] = {first, second};
  return LoadManifestPair([&](size_t side) { return ReadWholeFile(paths[side]); }, extra_keys);
}

LoadedPair LoadManifestPair(const std::function<ByteBuffer(size_t side)>& read, PublicKeys extra_keys) {
  // The library makes the empty set of unknown fields on first use, which the end of a large
  // payload's decode reads (SplitPayloadDecode::Finish). It is made here, before the loads'
  // threads start: the library guards that first use itself, but ThreadSanitizer, which
  // does not see into the library, would take the two loads' first uses for a race.
  google::protobuf::UnknownFieldSet::default_instance();
  LoadedPair pair;
  ByteBuffer files[2];
  const std::vector<std::exception_ptr> read_errors =
      ParallelForEach(2, 2, [&](size_t side) { files[side] = read(side); });
  pair.errors = {read_errors[0], read_errors[1]};
  // Both bodies scanned at once; a side whose scan fails (out of memory) has no records, and
  // the pair loads as two manifests, each parse meeting what it meets.
  std::optional<PayloadRecords> records[2];
  if (!pair.errors[0] && !pair.errors[1])
    ParallelForEach(2, 2, [&](size_t side) { records[side] = RecordsOf(files[side]); });
  if (!records[0] || !records[1]) {
    ParseEach(files, {!pair.errors[0], !pair.errors[1]}, extra_keys, pair);
    return pair;
  }
  PairDecode decode(files, *records[0], *records[1]);
  DecodeBoth(decode, extra_keys, pair);
  // The first manifest's records vouch for the second's only when it decoded them all, as its
  // entries, one per record.
  const bool vouched = !pair.errors[0] && static_cast<size_t>(pair.manifests[0]->payload.mappings_size()) ==
                                               records[0]->count();
  if (!vouched) {
    pair.manifests[1].reset();
    pair.errors[1] = nullptr;
    ParseEach(files, {false, true}, extra_keys, pair);
    return pair;
  }
  if (pair.errors[1]) return pair;
  ListEntries(decode, pair);
  ShareChunks(decode, pair);
  return pair;
}
