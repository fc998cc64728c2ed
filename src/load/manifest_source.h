#pragma once

#include <string>

#include "http/http_options.h"
#include "load/load_manifest.h"

// A manifest argument as the programs take it: a path, or a URL (http:// or https://),
// whose body is downloaded into memory and then loaded and checked exactly as a file is.
LoadedManifest LoadManifestFrom(const std::string& path_or_url, const HttpOptions& options,
                                PublicKeys extra_keys = {});

// The bytes of such an argument, for loads that parse them themselves.
ByteBuffer ReadManifestSource(const std::string& path_or_url, const HttpOptions& options);

// The argument as an error line names it: a URL without its password.
std::string ShownSource(const std::string& path_or_url);
