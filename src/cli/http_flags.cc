/*
 * Binds the network options to the caller's HttpOptions, which must outlive the parse because
 * CLI11 and the lambda keep references to it; values out of range are refused during parsing.
 */
#include "cli/http_flags.h"

#include <stdexcept>
#include <string>

void AddHttpFlags(CLI::App& app, HttpOptions& options, bool connections) {
  app.add_option("--ca-file", options.ca_file,
                 "A PEM bundle of certificate authorities to trust beside the system's (a private CA)");
  app.add_option("--retries", options.retries, "Retries of a request that failed in a way that may pass (default 5)")
      ->check(CLI::Range(0u, 100u));
  app.add_option("--timeout", options.timeout, "Seconds without a byte before a request is retried (default 30)")
      ->check(CLI::Range(1u, 3600u));
  // Without `connections` the option is never registered, so giving it is a usage error.
  if (connections)
    app.add_option("--connections", options.connections, "Requests in flight at once (default 16)")
        ->check(CLI::Range(1u, 256u));
  app.add_option_function<std::string>(
         "--limit-rate",
         [&options](const std::string& text) {
           // ParseRate's std::invalid_argument is no CLI11 error; rethrown as a ValidationError,
           // it reaches ParseCommandLine's handler for bad usage.
           try {
             options.limit_rate = ParseRate(text);
           } catch (const std::invalid_argument&) {
             throw CLI::ValidationError("--limit-rate", "not a rate: " + text + " (bytes per second, K, M or G after)");
           }
           // Zero can come out of ParseRate without an exception, so it needs its own check.
           if (options.limit_rate == 0) throw CLI::ValidationError("--limit-rate", "the rate must be more than 0");
         },
         "The most bytes per second for the whole run, all connections together (K, M, G: 1024-based)")
      ->type_name("RATE");
}
