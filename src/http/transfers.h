#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "http/http_options.h"

// Requests to web servers through libcurl's multi interface, all on the calling thread: at
// most `connections` in flight, kept-alive connections reused, HTTP/2 multiplexed on one
// connection per host where the server offers it over TLS. No HTTP of our own: libcurl
// speaks it, verifies certificates and host names, and honours the proxy variables; the
// redirects it reports are followed here, each hop checked (at most 5, to http and https
// only, never from https to http).

enum class FetchEnd {
  Body,     // status 200, every byte of the body accepted (for HEAD: the resource is there)
  Lacks,    // status 404 or 410
  Refused,  // the body failed its check (too long, or refused by `data`): not retried
  Failed,   // the retries are used up, or the request cannot succeed (TLS check, redirect)
};

struct Fetch {
  std::string url;
  bool head = false;
  uint64_t max_body = 0;                                // a longer body is Refused
  std::function<void()> begin;                          // before each attempt: start over
  std::function<bool(const uint8_t*, size_t)> data;     // the body's bytes; false: Refused
  std::function<void(FetchEnd, const std::string&)> end;  // once, with the reason of a failure
  RequestCounts* counts = nullptr;
};

class Transfers {
 public:
  explicit Transfers(const HttpOptions& options);
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;
  ~Transfers();

  // Runs fetches until none is left: `next` fills in the next fetch to start and returns
  // false when there is none for now (an `end` may make more). Callbacks run on this thread;
  // an error that one raises ends the run and is raised again here. `received`, when given,
  // is told of every byte received.
  // `pending`, when given, is called on every turn and says whether work outside the
  // requests is still to come back (which may make more fetches): Run waits for it, woken by
  // Wake.
  void Run(const std::function<bool(Fetch&)>& next, const std::function<void(uint64_t)>& received = nullptr,
           const std::function<bool()>& pending = nullptr);

  // Wakes Run from its wait for the network. Any thread may call it.
  void Wake();

  struct State;

 private:
  std::unique_ptr<State> state_;
};
