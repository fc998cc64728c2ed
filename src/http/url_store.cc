#include "http/url_store.h"

#include <deque>
#include <memory>

#include "cli/progress.h"
#include "http/transfers.h"
#include "http/url.h"
#include "store/frame_decoder.h"

namespace {

using Chunk = ContentManifestPayload_FileMapping_ChunkData;

// "HH/HEX": the chunk's name below a store's URL.
std::string UrlName(const std::string& sha) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char byte : sha) {
    hex += digits[static_cast<unsigned char>(byte) >> 4];
    hex += digits[static_cast<unsigned char>(byte) & 15];
  }
  return hex.substr(0, 2) + "/" + hex;
}

}  // namespace

void FetchChunks(const std::vector<StoreSource>& stores, std::vector<WantedChunk>& wanted,
                 const HttpOptions& options, bool head_only, std::vector<StoreTally>& tallies,
                 std::vector<std::string>& bad_files, bool progress) {
  std::deque<size_t> queue;  // wanted chunks for their URL store
  uint64_t to_fetch = 0;
  // Tries stores from `from` on: folders at once, until a URL store, which the chunk waits for.
  const auto advance = [&](size_t i, size_t from) {
    WantedChunk& want = wanted[i];
    for (size_t s = from; s < stores.size(); ++s) {
      if (stores[s].url) {
        want.store = s;
        queue.push_back(i);
        return;
      }
      uint64_t frame_size = 0;
      if (ReadFromStores({stores[s].folder}, *want.chunk, want.sink, bad_files, &frame_size)) {
        want.found = true;
        ++tallies[s].chunks;
        tallies[s].bytes += frame_size;
        return;
      }
    }
  };
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i].chunk->sha().size() != 20) continue;
    to_fetch += wanted[i].chunk->cb_compressed();
    advance(i, wanted[i].store);
  }
  if (queue.empty()) return;

  ProgressMeter meter(progress && !head_only, to_fetch, stderr, "fetched");
  const auto piece = std::make_unique<uint8_t[]>(ChunkPiece);
  // One decoder per request in flight, reused.
  std::vector<std::unique_ptr<FrameDecoder>> decoders;
  std::vector<FrameDecoder*> spare;
  Transfers transfers(options);
  transfers.Run(
      [&](Fetch& fetch) {
        if (queue.empty()) return false;
        const size_t i = queue.front();
        queue.pop_front();
        WantedChunk& want = wanted[i];
        const size_t s = want.store;
        const Chunk& chunk = *want.chunk;
        if (spare.empty()) spare.push_back(decoders.emplace_back(std::make_unique<FrameDecoder>()).get());
        FrameDecoder* decoder = spare.back();
        spare.pop_back();
        auto received = std::make_shared<uint64_t>(0);
        const std::string url = UrlBelow(stores[s].given, UrlName(chunk.sha()));
        fetch.url = url;
        fetch.head = head_only;
        fetch.max_body = FrameDecoder::MaxFrameSize(chunk.cb_original());
        fetch.counts = &tallies[s].http;
        fetch.begin = [&want, decoder, received, &piece]() {
          decoder->Begin(*want.chunk, &want.sink, piece.get());
          *received = 0;
        };
        fetch.data = [decoder, received](const uint8_t* data, size_t size) {
          *received += size;
          return decoder->Feed(data, size);
        };
        fetch.end = [&, i, s, decoder, received, url](FetchEnd end, const std::string&) {
          WantedChunk& it = wanted[i];
          bool bad = end == FetchEnd::Refused;
          if (end == FetchEnd::Body) {
            if (head_only || decoder->End()) {
              it.found = true;
              ++tallies[s].chunks;
              tallies[s].bytes += head_only ? it.chunk->cb_compressed() : *received;
            } else {
              bad = true;
            }
          }
          spare.push_back(decoder);
          if (bad) bad_files.push_back(ShownUrl(url));
          if (!it.found) advance(i, s + 1);
        };
        return true;
      },
      [&](uint64_t bytes) { meter.Add(bytes); });
  meter.Finish();
}
