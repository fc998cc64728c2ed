// The build for a system without libcurl: URLs are refused with a clear error, and
// everything else works as ever.
#include <stdexcept>

#include "http/fetch_manifest.h"
#include "http/url.h"
#include "http/url_store.h"
#include "messages/messages.h"

bool UrlsSupported() { return false; }

ByteBuffer FetchManifest(const std::string&, const HttpOptions&) { throw std::runtime_error(UrlsUnsupportedMessage); }

void FetchChunks(const std::vector<StoreSource>&, std::vector<WantedChunk>&, const HttpOptions&, bool,
                 std::vector<StoreTally>&, std::vector<std::string>&, bool) {
  throw std::runtime_error(UrlsUnsupportedMessage);
}
