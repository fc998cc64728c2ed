#pragma once

#include <string>
#include <vector>

// One starting input of the key target, and what the readers make of it.
struct KeySeed {
  std::string name;   // file name in the corpus folder
  std::string bytes;  // the key file
  bool signing_key;   // ParseSigningKey takes it
  bool public_key;    // ParsePublicKey takes it
};

// The sample key pair in every form the readers take (PEM and DER, PKCS #8, PKCS #1 and
// SubjectPublicKeyInfo), and near misses: encrypted, with headers, the wrong label, damaged
// base64 and DER, a key below the size bound.
std::vector<KeySeed> KeySeedCorpus();
