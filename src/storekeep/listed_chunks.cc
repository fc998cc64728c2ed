#include "storekeep/listed_chunks.h"

#include <algorithm>
#include <cstring>

#include <optional>
#include <stdexcept>

#include "load/read_whole_file.h"
#include "manifest/integrity.h"
#include "manifest/manifest_format.h"
#include "manifest/memory_stream.h"
#include "manifest/payload_records.h"
#include "messages/messages.h"
#include "pipeline/parallel.h"
#include "platform/native_text.h"

namespace {

void SortDistinct(std::vector<ListedChunk>& chunks) {
  std::stable_sort(chunks.begin(), chunks.end());
  chunks.erase(std::unique(chunks.begin(), chunks.end(),
                           [](const ListedChunk& a, const ListedChunk& b) { return a.sha == b.sha; }),
               chunks.end());
  chunks.shrink_to_fit();
}

void AddChunks(const ContentManifestPayload_FileMapping& entry, std::vector<ListedChunk>& chunks) {
  for (const auto& chunk : entry.chunks()) {
    const std::optional<Sha1> sha = Sha1FromField(chunk.sha());
    if (sha) chunks.push_back({*sha, chunk.cb_original()});
  }
}

// The chunks of the manifest file `file` whose payload body is nothing but mapping records
// starting at `starts`, checked as Parse checks it, in Parse's order: the payload section,
// each record decoded on its own (as the body decodes, MappingRecordStarts), then the other
// sections, the end marker, the CRC-32 and the signature. Only one record's entry is held at
// a time.
std::vector<ListedChunk> ChunksRecordByRecord(const ByteBuffer& file, const std::vector<uint32_t>& starts) {
  DepotManifest manifest;
  MemoryStream stream(file.data(), file.size);
  const std::vector<bool> decode(starts.size(), false);
  const std::vector<BodyRange> left_out;
  RecordsDecode records(manifest, stream, starts, decode, left_out);
  ParallelFor(ThreadsFor(file.size, size_t{4} << 20), records.tasks(), [&](size_t task) { records.Run(task); });
  const uint32_t crc32 = records.Finish().payload_crc32;
  const uint8_t* body = file.data() + PayloadBodyOffset;
  const uint32_t size = DecodeUInt32(file.data() + PayloadLengthOffset);
  std::vector<ListedChunk> chunks;
  ContentManifestPayload one;
  for (size_t record = 0; record < starts.size(); ++record) {
    const size_t end = record + 1 < starts.size() ? starts[record + 1] : size;
    // A payload of this one record, so that it decodes as it does within the body.
    if (!one.ParseFromArray(body + starts[record], static_cast<int>(end - starts[record])) || one.mappings_size() != 1)
      throw std::runtime_error(UndecodableSectionMessage);
    AddChunks(one.mappings(0), chunks);
    one.Clear();
  }
  SignedBytesHash signed_bytes;
  HashSignedBytes(file.data(), file.size, signed_bytes);
  manifest.FinishAfterPayload(stream, crc32, signed_bytes);
  return chunks;
}

}  // namespace

std::vector<ListedChunk> DistinctChunksOf(const DepotManifest& manifest) {
  std::vector<ListedChunk> chunks;
  for (const auto& entry : manifest.payload.mappings()) AddChunks(entry, chunks);
  SortDistinct(chunks);
  return chunks;
}

std::vector<ListedChunk> LoadDistinctChunks(const std::string& path) {
  std::vector<ListedChunk> chunks;
  {
    const ByteBuffer file = ReadWholeFile(NativeFromBytes(path).c_str());
    std::optional<std::vector<uint32_t>> starts;
    if (file.size >= PayloadBodyOffset) {
      const uint32_t size = DecodeUInt32(file.data() + PayloadLengthOffset);
      if (size <= file.size - PayloadBodyOffset && size <= MaxSectionBodySize)
        starts = MappingRecordStarts(file.data() + PayloadBodyOffset, size);
    }
    if (starts) {
      chunks = ChunksRecordByRecord(file, *starts);
    } else {
      // Any other body is decoded whole, as everywhere.
      LoadedManifest manifest = ParseManifestFile(file);
      for (const auto& entry : manifest->payload.mappings()) AddChunks(entry, chunks);
      delete manifest.release();  // freed now, in every build: only the chunks are needed
    }
  }
  SortDistinct(chunks);
  return chunks;
}

const ListedChunk* FindChunk(const std::vector<ListedChunk>& chunks, const Sha1& sha) {
  const auto at = std::lower_bound(chunks.begin(), chunks.end(), sha,
                                   [](const ListedChunk& chunk, const Sha1& key) { return chunk.sha < key; });
  return at != chunks.end() && at->sha == sha ? &*at : nullptr;
}
