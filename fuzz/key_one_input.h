#pragma once

#include <cstddef>
#include <cstdint>

// What the readers of key files made of one input.
struct KeyOutcome {
  bool signing_key = false;  // ParseSigningKey returned a key
  bool public_key = false;   // ParsePublicKey returned a key
};

// Reads the input as a key file twice, as a signing key (ParseSigningKey) and as a public
// key (ParsePublicKey), and aborts, so that the fuzzer reports it as a crash, unless each
// returns a key within the tool's bounds or raises std::runtime_error with one of the
// readers' own texts after the file's name.
KeyOutcome RunKeyInput(const uint8_t* data, size_t size);
