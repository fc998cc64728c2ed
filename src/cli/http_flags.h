#pragma once

#include <CLI/CLI.hpp>

#include "http/http_options.h"

// The options of a program that takes URLs: --ca-file, --retries, --timeout, --limit-rate,
// and with `connections` (a program that fetches many things) --connections.
void AddHttpFlags(CLI::App& app, HttpOptions& options, bool connections);
