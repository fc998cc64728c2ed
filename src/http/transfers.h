#pragma once

#include <chrono>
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
  Failed,   // the retries are used up, or the request cannot succeed (TLS check, redirect),
            // or its server is down
};

// What the fetches to one server (a store) learn of it together. An attempt that gets no
// answer at all (no byte of a response: the connection refused, the host name not found, no
// connection or no response within the timeout) says the server is not answering: from then
// on its fetches wait one schedule together, the retry waits of one request, and let one
// attempt through after each wait; any answer ends the schedule. When the schedule's
// attempts pass the retries, the server is down for the run: its fetches end Failed, waiting
// ones and later ones without a request. Failures after an answer (a status, a body cut
// short) are each request's own.
struct ServerWatch {
  unsigned failures = 0;  // attempts of the schedule that got no answer; 0: answering
  std::chrono::steady_clock::time_point due;  // while failing, no attempt starts before it
  bool probing = false;   // the one attempt let through since the last wait is in flight
  bool down = false;
  std::string reason;     // of the failure that put it down
};

struct Fetch {
  std::string url;
  bool head = false;
  uint64_t max_body = 0;                                // a longer body is Refused
  std::function<void()> begin;                          // before each attempt: start over
  std::function<bool(const uint8_t*, size_t)> data;     // the body's bytes; false: Refused
  std::function<void(FetchEnd, const std::string&)> end;  // once, with the reason of a failure
  RequestCounts* counts = nullptr;
  ServerWatch* server = nullptr;  // shared by the fetches to one server; none: on its own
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
