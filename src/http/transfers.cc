#include "http/transfers.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/trusted_authorities.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The bytes of a response other than 200 that are read and dropped (an error page) before
// the response is abandoned.
constexpr uint64_t MaxIgnoredBody = uint64_t{64} << 10;

// Redirects followed for one attempt.
constexpr unsigned MaxRedirects = 5;

// What libcurl reads from a socket at once.
constexpr long ReceiveBuffer = 256L << 10;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl could not start");
  });
}

// Failures that another attempt would meet again: a certificate or host name that does not
// verify, a redirect that is not followed, a URL that is not one.
bool IsHttps(const std::string& url) { return url.size() >= 8 && curl_strnequal(url.c_str(), "https://", 8); }

bool Final(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_URL_MALFORMAT:
    case CURLE_LOGIN_DENIED:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct Slot {
  Transfers::State* owner = nullptr;
  CURL* easy = nullptr;
  Fetch fetch;
  bool busy = false;     // holds a fetch, in flight or waiting to retry
  bool waiting = false;  // waiting for `due`, or for its server
  Clock::time_point due;
  unsigned attempt = 0;
  bool probe = false;     // this attempt is the one its failing server let through
  std::string url;        // where this attempt goes: the fetch's, or where it was redirected
  unsigned redirects = 0;  // followed in this attempt
  uint64_t received = 0, ignored = 0;
  bool refused = false;
  bool paused = false;  // held back by the run's rate
  char error[CURL_ERROR_SIZE] = {};
};

struct Transfers::State {
  HttpOptions options;
  CURLM* multi = nullptr;
  std::vector<std::unique_ptr<Slot>> slots;
  std::exception_ptr raised;
  const std::function<void(uint64_t)>* received = nullptr;
  // The run's rate, a bucket of bytes that fills at the rate up to an eighth of a second's
  // worth (at most 1 MiB) and empties by what is accepted. A response that finds it empty is
  // paused, which stops its connection's reads, so that the server's sending is what slows
  // down, on every connection together; a pause of the run saves up no burst.
  double bucket = 0;
  Clock::time_point filled = Clock::now();

  // The bytes in the bucket now: negative after a delivery larger than what it held.
  double Budget(Clock::time_point now) {
    const double rate = static_cast<double>(options.limit_rate);
    const double most = std::min(rate / 8, double{1 << 20});
    bucket = std::min(most, bucket + rate * std::chrono::duration<double>(now - filled).count());
    filled = now;
    return bucket;
  }

  static size_t Write(char* data, size_t, size_t size, void* user) {
    Slot& slot = *static_cast<Slot*>(user);
    State& state = *slot.owner;
    long status = 0;
    curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &status);
    try {
      if (state.options.limit_rate > 0) {
        if (state.Budget(Clock::now()) < 0) {
          slot.paused = true;
          return CURL_WRITEFUNC_PAUSE;
        }
        state.bucket -= static_cast<double>(size);
      }
      if (state.received && *state.received) (*state.received)(size);
      if (status != 200) {
        slot.ignored += size;
        return slot.ignored > MaxIgnoredBody ? 0 : size;
      }
      slot.received += size;
      if (slot.received > slot.fetch.max_body ||
          (slot.fetch.data && !slot.fetch.data(reinterpret_cast<const uint8_t*>(data), size))) {
        slot.refused = true;
        return 0;
      }
    } catch (...) {
      if (!state.raised) state.raised = std::current_exception();
      return 0;
    }
    return size;
  }

  // Whether the waiting or new fetch of `slot` may make its attempt now: once its own wait is
  // over, and to a server that is not answering, one attempt at a time after the server's wait.
  static bool MayStart(const Slot& slot, Clock::time_point now) {
    if (slot.waiting && slot.due > now) return false;
    const ServerWatch* server = slot.fetch.server;
    return server == nullptr || server->failures == 0 || (!server->probing && server->due <= now);
  }

  // When the waiting fetch of `slot` may make its attempt: never, while the attempt let
  // through to its server is in flight (its end wakes the run).
  static Clock::time_point ReadyAt(const Slot& slot) {
    const ServerWatch* server = slot.fetch.server;
    if (server == nullptr || server->failures == 0) return slot.due;
    if (server->probing) return Clock::time_point::max();
    return std::max(slot.due, server->due);
  }

  // Gives a free slot the next fetch, started or waiting for its server; a fetch to a server
  // that is down ends at once, without a request. False when `next` has none.
  bool Fill(Slot& slot, const std::function<bool(Fetch&)>& next, Clock::time_point now) {
    for (;;) {
      Fetch fetch;
      if (!next(fetch)) return false;
      slot.fetch = std::move(fetch);
      slot.busy = true;
      slot.waiting = false;
      slot.attempt = 0;
      const ServerWatch* server = slot.fetch.server;
      if (server != nullptr && server->down) {
        Finish(slot, FetchEnd::Failed, std::string(server->reason));
        continue;
      }
      if (MayStart(slot, now)) {
        Start(slot);
      } else {
        slot.waiting = true;
        slot.due = now;
      }
      return true;
    }
  }

  // Each attempt starts at the fetch's own URL.
  void Start(Slot& slot) {
    if (slot.attempt > 0 && slot.fetch.counts) ++slot.fetch.counts->retries;
    ServerWatch* server = slot.fetch.server;
    slot.probe = server != nullptr && server->failures > 0;
    if (slot.probe) server->probing = true;
    slot.url = slot.fetch.url;
    slot.redirects = 0;
    Send(slot);
  }

  void Send(Slot& slot) {
    slot.waiting = false;
    slot.paused = false;
    slot.received = slot.ignored = 0;
    slot.refused = false;
    slot.error[0] = '\0';
    if (slot.fetch.counts) ++slot.fetch.counts->requests;
    if (slot.fetch.begin) slot.fetch.begin();
    CURL* easy = slot.easy;
    const bool https = IsHttps(slot.url);
    curl_easy_setopt(easy, CURLOPT_URL, slot.url.c_str());
    if (slot.fetch.head)
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    else
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    // Over TLS a request waits for a connection being made to the same host, which may
    // multiplex it (HTTP/2), rather than making one more; plain HTTP/1.1 never multiplexes,
    // and waiting there would put the requests one after the other.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, https ? 1L : 0L);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) throw std::bad_alloc();
  }

  void Finish(Slot& slot, FetchEnd end, const std::string& reason) {
    slot.busy = false;
    if (end != FetchEnd::Body && slot.fetch.counts) ++slot.fetch.counts->failed;
    Fetch fetch = std::move(slot.fetch);
    slot.fetch = Fetch{};
    if (fetch.end) fetch.end(end, reason);
  }

  // `answered`: a byte of a response arrived in this attempt.
  void Retry(Slot& slot, const std::string& reason, bool answered) {
    ServerWatch* server = slot.fetch.server;
    if (server != nullptr && !answered) {
      // The server's schedule: the first failure after an answer starts it, and only the
      // attempt let through after each wait moves it on; the attempts that were in flight
      // when it started join its wait.
      if (server->failures == 0 || slot.probe) {
        if (server->failures >= options.retries) {
          server->down = true;
          server->reason = reason;
          return Finish(slot, FetchEnd::Failed, reason);
        }
        server->due = Clock::now() + Seconds(RetryWait(server->failures, -1.0));
        ++server->failures;
      }
      if (slot.attempt >= options.retries) return Finish(slot, FetchEnd::Failed, reason);
      ++slot.attempt;
      slot.waiting = true;
      slot.due = server->due;
      return;
    }
    if (slot.attempt >= options.retries) return Finish(slot, FetchEnd::Failed, reason);
    curl_off_t after = -1;
    if (curl_easy_getinfo(slot.easy, CURLINFO_RETRY_AFTER, &after) != CURLE_OK) after = -1;
    const double wait = RetryWait(slot.attempt, after > 0 ? static_cast<double>(after) : -1.0);
    ++slot.attempt;
    slot.waiting = true;
    slot.due = Clock::now() + Seconds(wait);
  }

  void Done(Slot& slot, CURLcode code) {
    curl_multi_remove_handle(multi, slot.easy);
    long status = 0, header_bytes = 0;
    curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(slot.easy, CURLINFO_HEADER_SIZE, &header_bytes);
    const bool answered = status > 0 || header_bytes > 0;
    if (ServerWatch* server = slot.fetch.server) {
      if (slot.probe) server->probing = false;
      if (answered) server->failures = 0;
    }
    if (slot.refused) return Finish(slot, FetchEnd::Refused, "the response fails its check");
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && status != 200)) {
      if (status == 200) return Finish(slot, FetchEnd::Body, "");
      // Redirects, followed here rather than by libcurl, so that each hop is checked: at
      // most MaxRedirects, to http and https only, never from https to http. A user and
      // password of the fetch's URL go to that URL only.
      char* location = nullptr;
      if (status >= 300 && status < 400 && curl_easy_getinfo(slot.easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
          location != nullptr) {
        const std::string to = location;
        const bool to_https = IsHttps(to);
        const bool to_http = to.size() >= 7 && curl_strnequal(to.c_str(), "http://", 7);
        if (slot.redirects >= MaxRedirects) return Finish(slot, FetchEnd::Failed, "more than 5 redirects");
        if (!to_https && !to_http) return Finish(slot, FetchEnd::Failed, "a redirect to another protocol than http(s)");
        if (IsHttps(slot.url) && !to_https) return Finish(slot, FetchEnd::Failed, "a redirect from https to http");
        ++slot.redirects;
        slot.url = to;
        return Send(slot);
      }
      if (status == 404 || status == 410) return Finish(slot, FetchEnd::Lacks, "HTTP status " + std::to_string(status));
      return Retry(slot, "HTTP status " + std::to_string(status), true);
    }
    std::string reason = slot.error[0] != '\0' ? slot.error : curl_easy_strerror(code);
    if (Final(code)) return Finish(slot, FetchEnd::Failed, reason);
    Retry(slot, reason, answered);
  }
};

Transfers::Transfers(const HttpOptions& options) : state_(std::make_unique<State>()) {
  GlobalInit();
  state_->options = options;
  state_->bucket = std::min(static_cast<double>(options.limit_rate) / 8, double{1 << 20});
  const unsigned connections = std::max(1u, options.connections);
  state_->multi = curl_multi_init();
  if (state_->multi == nullptr) throw std::bad_alloc();
  curl_multi_setopt(state_->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(connections));
  curl_multi_setopt(state_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(connections));
  curl_multi_setopt(state_->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  std::string authorities = TrustedAuthoritiesPem(options.ca_file);
  curl_blob authorities_blob{authorities.data(), authorities.size(), CURL_BLOB_COPY};
  for (unsigned i = 0; i < connections; ++i) {
    auto slot = std::make_unique<Slot>();
    slot->owner = state_.get();
    slot->easy = curl_easy_init();
    if (slot->easy == nullptr) throw std::bad_alloc();
    CURL* easy = slot->easy;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, slot.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::Write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, slot.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, slot->error);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!authorities.empty())
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &authorities_blob);
    else if (!options.ca_file.empty())
      curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
    // Revocation is checked where the chain says how (Windows); an authority that names no
    // place to ask, as a private one often does, is no failure.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::max(1u, options.timeout)));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1u, options.timeout)));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, ReceiveBuffer);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "manifest-tools/1.0");
    state_->slots.push_back(std::move(slot));
  }
}

Transfers::~Transfers() {
  for (auto& slot : state_->slots) {
    curl_multi_remove_handle(state_->multi, slot->easy);
    curl_easy_cleanup(slot->easy);
  }
  curl_multi_cleanup(state_->multi);
}

void Transfers::Wake() { curl_multi_wakeup(state_->multi); }

void Transfers::Run(const std::function<bool(Fetch&)>& next, const std::function<void(uint64_t)>& received,
                    const std::function<bool()>& pending) {
  State& state = *state_;
  state.received = &received;
  state.raised = nullptr;
  for (;;) {
    const bool outside = pending && pending();
    // New fetches into the free slots, and retries whose wait is over.
    const Clock::time_point now = Clock::now();
    bool busy = false;
    Clock::time_point soonest = Clock::time_point::max();
    for (auto& slot : state.slots) {
      if (slot->busy && slot->waiting && slot->fetch.server != nullptr && slot->fetch.server->down)
        state.Finish(*slot, FetchEnd::Failed, std::string(slot->fetch.server->reason));
      if (!slot->busy) {
        state.Fill(*slot, next, now);
      } else if (slot->waiting) {
        if (State::MayStart(*slot, now))
          state.Start(*slot);
        else
          soonest = std::min(soonest, State::ReadyAt(*slot));
      }
      busy = busy || slot->busy;
    }
    // An end may have made more work since `next` said there was none.
    if (!busy && !state.Fill(*state.slots.front(), next, now)) {
      if (!outside) break;
      curl_multi_poll(state.multi, nullptr, 0, 100, nullptr);
      continue;
    }
    int running = 0;
    if (curl_multi_perform(state.multi, &running) != CURLM_OK) throw std::bad_alloc();
    if (state.raised) std::rethrow_exception(state.raised);
    int queued = 0;
    bool ended = false;
    while (CURLMsg* message = curl_multi_info_read(state.multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Slot* slot = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
      const CURLcode code = message->data.result;
      state.Done(*slot, code);
      ended = true;
    }
    if (state.raised) std::rethrow_exception(state.raised);
    if (ended) continue;
    int wait_ms = 1000;
    for (auto& slot : state.slots)
      if (slot->busy && slot->waiting) soonest = std::min(soonest, State::ReadyAt(*slot));
    // Responses paused for the rate go on once it allows.
    bool paused = false;
    for (auto& slot : state.slots) paused = paused || (slot->busy && slot->paused);
    if (paused) {
      const double budget = state.Budget(Clock::now());
      if (budget >= 0) {
        for (auto& slot : state.slots) {
          if (!slot->busy || !slot->paused) continue;
          slot->paused = false;
          curl_easy_pause(slot->easy, CURLPAUSE_CONT);
          if (state.raised) std::rethrow_exception(state.raised);
        }
        continue;
      }
      const auto until = Clock::now() + Seconds(-budget / static_cast<double>(state.options.limit_rate));
      soonest = std::min(soonest, until);
    }
    if (soonest != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 1000));
    }
    if (running == 0 && soonest == Clock::time_point::max() && !outside) continue;
    if (outside) wait_ms = std::min(wait_ms, 20);
    curl_multi_poll(state.multi, nullptr, 0, wait_ms, nullptr);
  }
}
