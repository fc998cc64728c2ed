#pragma once

#include <cstdint>
#include <string>

// How the programs talk to web servers: the same rules for manifests and for stores.
struct HttpOptions {
  unsigned retries = 5;        // further attempts of one request after a failure that may pass
  unsigned timeout = 30;       // seconds without a byte before a request is abandoned
  unsigned connections = 16;   // requests in flight at once, in the whole run
  std::string ca_file;         // a PEM bundle of authorities trusted beside the system's
  uint64_t limit_rate = 0;     // bytes per second for the whole run; 0: no limit
};

// The counts of one store's or one manifest's requests.
struct RequestCounts {
  uint64_t requests = 0;  // attempts made, HEAD and GET
  uint64_t retries = 0;   // attempts after the first
  uint64_t failed = 0;    // requests that ended without the body
};

// The wait before retry `attempt` (from 0) of a request: 0.25 s doubled each time, at most
// 30 s, or what the server asked for in Retry-After (in seconds, at most 60 s), times a
// random factor between 0.75 and 1.25 so that requests that failed together do not all
// come back together. `retry_after` is negative when the server gave none.
double RetryWait(unsigned attempt, double retry_after);

// A rate as --limit-rate takes it: a whole number of bytes per second, optionally followed
// by K, M or G (1024-based, either case). Raises std::invalid_argument when it is not one.
uint64_t ParseRate(const std::string& text);
