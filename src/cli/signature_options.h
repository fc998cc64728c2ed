#pragma once

#include <CLI/CLI.hpp>
#include <cryptopp/rsa.h>

#include <string>
#include <vector>

#include "manifest/depot_manifest.h"

// Which signatures a program accepts: those that verify under the key built into the tool or
// under a key given with --public-key FILE (any number); with --require-signature, only
// signed manifests.
struct SignatureOptions {
  std::vector<std::string> public_key_paths;  // as given, bytes
  bool require_signature = false;
};

// Adds --public-key FILE and --require-signature.
void AddSignatureOptions(CLI::App& app, SignatureOptions& options);

// The keys that --public-key names, read (ReadPublicKey); raises naming the first file that
// cannot be read or holds no usable key.
std::vector<CryptoPP::RSAFunction> ReadPublicKeys(const SignatureOptions& options);

// The line that refuses `manifest` (loaded from `path`, as given), "PATH: the manifest is not
// signed", when a signature is required and it has none; else "".
std::string UnsignedRefusal(const DepotManifest& manifest, const std::string& path, const SignatureOptions& options);
