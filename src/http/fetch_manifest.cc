/*
 * Downloads one URL into memory as the single fetch of a Transfers run, then turns the way it
 * ended into a buffer or an exception.
 */
#include "http/fetch_manifest.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "http/transfers.h"
#include "http/url.h"
#include "messages/messages.h"

ByteBuffer FetchManifest(const std::string& url, const HttpOptions& options) {
  HttpOptions one = options;
  one.connections = 1;
  std::vector<uint8_t> body;
  bool asked = false;
  FetchEnd ended = FetchEnd::Failed;
  std::string reason;
  Transfers transfers(one);
  transfers.Run([&](Fetch& fetch) {
    // Run asks again once the slot is free; the false then lets it return.
    if (asked) return false;
    asked = true;
    fetch.url = url;
    fetch.max_body = MaxManifestDownload;
    // Called before every request, retries and redirect hops included, so bytes of an abandoned
    // response never precede the next one's.
    fetch.begin = [&] { body.clear(); };
    fetch.data = [&](const uint8_t* data, size_t size) {
      body.insert(body.end(), data, data + size);
      return true;
    };
    fetch.end = [&](FetchEnd end, const std::string& why) {
      ended = end;
      reason = why;
    };
    return true;
  });
  switch (ended) {
    case FetchEnd::Body:
      break;
    case FetchEnd::Lacks:
      throw std::runtime_error(std::string(UrlNotFoundMessage) + " (" + reason + ")");
    case FetchEnd::Refused:
      throw std::runtime_error(ManifestDownloadTooLargeMessage);
    case FetchEnd::Failed:
      throw std::runtime_error(reason);
  }
  ByteBuffer bytes;
  bytes.block = LargeBlock(body.empty() ? 1 : body.size());
  if (!body.empty()) std::memcpy(bytes.block.data(), body.data(), body.size());
  // The cast loses nothing: max_body keeps the body to 201330688 bytes, below 2^32.
  bytes.size = static_cast<uint32_t>(body.size());
  return bytes;
}
