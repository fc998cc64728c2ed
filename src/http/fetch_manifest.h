#pragma once

#include <string>

#include "http/http_options.h"
#include "load/read_whole_file.h"

// The largest manifest file the tools read: three sections of at most MaxSectionBodySize
// bytes each and their framing.
constexpr uint64_t MaxManifestDownload = (uint64_t{64} << 20) * 3 + 4096;

// The body of a GET of `url`, retried as every request is, into memory: exactly the bytes
// that a file of them would hold, for ParseManifestFile. Raises std::runtime_error when the
// server has nothing there (404, 410), the retries are used up, a TLS check fails (the
// reason libcurl gives) or the body is longer than MaxManifestDownload.
ByteBuffer FetchManifest(const std::string& url, const HttpOptions& options);
