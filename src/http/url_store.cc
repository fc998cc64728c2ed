#include "http/url_store.h"

#include <zstd.h>

#include <climits>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include "cli/progress.h"
#include "http/transfers.h"
#include "http/url.h"
#include "pipeline/beside.h"
#include "pipeline/parallel.h"
#include "store/frame_check.h"

namespace {

using Chunk = ContentManifestPayload_FileMapping_ChunkData;

// A helper that checks and writes bodies pays for itself from this many bytes to fetch.
constexpr size_t MinBytesPerHelper = size_t{16} << 20;

// Helpers enough to check bodies as fast as loopback brings them (a helper checks about
// 1 GB/s): each costs a decoder (its window at most the chunk's size) and the bodies it holds.
constexpr unsigned MaxHelpers = 4;

// Bodies received and waiting for a helper, per helper, before the requests' thread starts
// no more requests: what the bodies cost in memory stays bounded however fast they come.
constexpr size_t MaxQueuedPerHelper = 2;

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
  Transfers transfers(options);
  // Each URL store's answering, shared by its requests: a store that does not answer costs
  // the run one schedule of retries, not one per chunk, and once down it lacks every chunk.
  std::vector<ServerWatch> servers(stores.size());

  // Bodies received, checked and written by the helpers (or by this thread when they are
  // behind or none started), and their results, handed back to this thread.
  struct Job {
    size_t chunk = 0, store = 0;
    std::vector<uint8_t> body;
    std::string url;
  };
  struct Result {
    size_t chunk = 0, store = 0;
    bool intact = false;
    uint64_t bytes = 0;
    std::string url;
    std::exception_ptr error;
    std::vector<uint8_t> body;  // emptied, its memory kept for the next body
  };
  std::mutex mutex;
  std::condition_variable job_ready;
  std::deque<Job> jobs;
  std::deque<Result> results;
  size_t decoding = 0;  // jobs that helpers hold
  unsigned started = 0;  // helpers running
  bool closed = false;
  bool behind = false;  // read by the requests' thread only
  const auto decode = [&](Job& job) {
    WantedChunk& want = wanted[job.chunk];
    Result result{job.chunk, job.store, false, job.body.size(), std::move(job.url), nullptr, {}};
    try {
      const std::vector<uint8_t>& body = job.body;
      const FrameBytes read = [&body](uint64_t offset, uint8_t* destination, uint32_t count) {
        if (offset > body.size() || body.size() - offset < count) return -1;
        std::memcpy(destination, body.data() + offset, count);
        return 0;
      };
      const Sha1 sha = *Sha1FromField(want.chunk->sha());  // only 20-byte SHA-1s are fetched
      result.intact = CheckStoredFrame(read, body.size(), sha, want.chunk->cb_original(), &want.sink).verdict ==
                      FrameVerdict::Intact;
    } catch (...) {
      result.error = std::current_exception();
    }
    job.body.clear();
    result.body = std::move(job.body);
    return result;
  };
  // The bodies' buffers, reused: as many as are ever held at once, each of a chunk's frame.
  std::vector<std::vector<uint8_t>> spare_bodies;
  const unsigned helpers = ThreadsFor(to_fetch, MinBytesPerHelper, MaxHelpers + 1) - 1;

  const auto lead = [&]() {
    struct CloseOnExit {
      std::mutex& mutex;
      bool& closed;
      std::condition_variable& ready;
      ~CloseOnExit() {
        const std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        ready.notify_all();
      }
    } close_on_exit{mutex, closed, job_ready};
    // What the helpers' results say: the chunk found, or the next store tried.
    const auto settle = [&](Result& result) {
      spare_bodies.push_back(std::move(result.body));
      if (result.error) std::rethrow_exception(result.error);
      WantedChunk& want = wanted[result.chunk];
      if (result.intact) {
        want.found = true;
        ++tallies[result.store].chunks;
        tallies[result.store].bytes += result.bytes;
        return;
      }
      // The request ended without the chunk after all.
      ++tallies[result.store].http.failed;
      bad_files.push_back(ShownUrl(result.url));
      advance(result.chunk, result.store + 1);
    };
    const auto pending = [&]() {
      bool decoded_own = false;
      for (;;) {
        std::deque<Result> done;
        Job own;
        bool decode_own = false, outstanding = false;
        {
          const std::lock_guard<std::mutex> lock(mutex);
          done.swap(results);
          // No helper has started (the system may have refused them): this thread checks
          // the bodies itself.
          if (!jobs.empty() && started == 0) {
            own = std::move(jobs.front());
            jobs.pop_front();
            decode_own = true;
          }
          outstanding = !jobs.empty() || decoding > 0;
          behind = jobs.size() >= MaxQueuedPerHelper * std::max(1u, started);
        }
        for (Result& result : done) settle(result);
        if (!decode_own) return outstanding || decoded_own;
        Result result = decode(own);
        settle(result);
        decoded_own = true;
      }
    };
    transfers.Run(
        [&](Fetch& fetch) {
          // While the helpers are behind, no more requests: the bodies held stay few.
          if (queue.empty() || behind) return false;
          const size_t i = queue.front();
          queue.pop_front();
          WantedChunk& want = wanted[i];
          const size_t s = want.store;
          const Chunk& chunk = *want.chunk;
          auto body = std::make_shared<std::vector<uint8_t>>();
          if (!spare_bodies.empty()) {
            *body = std::move(spare_bodies.back());
            spare_bodies.pop_back();
          }
          const std::string url = UrlBelow(stores[s].given, UrlName(chunk.sha()));
          fetch.url = url;
          fetch.head = head_only;
          fetch.max_body = ZSTD_compressBound(chunk.cb_original());
          fetch.counts = &tallies[s].http;
          fetch.server = &servers[s];
          fetch.begin = [body, &chunk]() {
            body->clear();
            body->reserve(chunk.cb_compressed());
          };
          fetch.data = [body](const uint8_t* data, size_t size) {
            body->insert(body->end(), data, data + size);
            return true;
          };
          fetch.end = [&, i, s, body, url](FetchEnd end, const std::string&) {
            WantedChunk& it = wanted[i];
            if (end == FetchEnd::Body && head_only) {
              it.found = true;
              ++tallies[s].chunks;
              tallies[s].bytes += it.chunk->cb_compressed();
              return;
            }
            if (end == FetchEnd::Body) {
              const std::lock_guard<std::mutex> lock(mutex);
              jobs.push_back({i, s, std::move(*body), url});
              job_ready.notify_one();
              return;
            }
            if (end == FetchEnd::Refused) bad_files.push_back(ShownUrl(url));
            advance(i, s + 1);
          };
          return true;
        },
        [&](uint64_t bytes) { meter.Add(bytes); }, pending);
    // Whatever no helper took.
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex);
      if (jobs.empty()) break;
      Job own = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      Result result = decode(own);
      settle(result);
    }
  };
  const auto helper = [&]() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      ++started;
    }
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        job_ready.wait(lock, [&] { return closed || !jobs.empty(); });
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
        ++decoding;
      }
      Result result = decode(job);
      {
        const std::lock_guard<std::mutex> lock(mutex);
        results.push_back(std::move(result));
        --decoding;
      }
      transfers.Wake();
    }
  };
  RunBeside(helpers, lead, helper);
  meter.Finish();
}
