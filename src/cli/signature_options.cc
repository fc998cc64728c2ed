/*
 * Registers the signature options, loads the keys they name and words the refusal of an unsigned
 * manifest. Parsing must fill `options` before the other two functions read it.
 */
#include "cli/signature_options.h"

#include "cli/command_line.h"
#include "manifest/key_files.h"
#include "messages/messages.h"
#include "platform/native_text.h"

void AddSignatureOptions(CLI::App& app, SignatureOptions& options) {
  AddRepeatedOption(app, "--public-key", options.public_key_paths, "FILE",
                    "Also accept manifests signed with this RSA public key (PEM or DER; any number)");
  app.add_flag("--require-signature", options.require_signature, "Refuse manifests that are not signed");
}

std::vector<CryptoPP::RSAFunction> ReadPublicKeys(const SignatureOptions& options) {
  std::vector<CryptoPP::RSAFunction> keys;
  // The first key that fails raises out of the loop, so no partial list is returned.
  for (const std::string& path : options.public_key_paths) keys.push_back(ReadPublicKey(NativeFromBytes(path)));
  return keys;
}

std::string UnsignedRefusal(const DepotManifest& manifest, const std::string& path, const SignatureOptions& options) {
  // Tests only that signature bytes are present, not that they verify.
  if (!options.require_signature || !manifest.signature.signature().empty()) return {};
  return path + ": " + NotSignedMessage + "\n";
}
