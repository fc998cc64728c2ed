#include "load/manifest_source.h"

#include "http/fetch_manifest.h"
#include "http/url.h"
#include "platform/native_text.h"

ByteBuffer ReadManifestSource(const std::string& path_or_url, const HttpOptions& options) {
  if (IsUrl(path_or_url)) return FetchManifest(path_or_url, options);
  return ReadWholeFile(NativeFromBytes(path_or_url).c_str());
}

LoadedManifest LoadManifestFrom(const std::string& path_or_url, const HttpOptions& options, PublicKeys extra_keys) {
  const ByteBuffer bytes = ReadManifestSource(path_or_url, options);
  return ParseManifestFile(bytes, extra_keys);
}

std::string ShownSource(const std::string& path_or_url) {
  return IsUrl(path_or_url) ? ShownUrl(path_or_url) : path_or_url;
}
