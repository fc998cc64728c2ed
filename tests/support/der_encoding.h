#pragma once

#include <cryptopp/filters.h>

#include <string>

// The DER bytes that `encode(key, sink)` writes, for keys made or re-encoded by the tests in
// each form a key file may take.
template <typename Key, typename Encode>
std::string Der(const Key& key, const Encode& encode) {
  std::string der;
  CryptoPP::StringSink sink(der);
  encode(key, sink);
  return der;
}
