/*
 * Feeds one input to both key readers and aborts the process when either answers in a way it
 * should not. RunKeyInput tries the signing reader and then the public reader in separate try
 * blocks, so a refusal by the first does not stop the second. A returned key goes to CheckBits, a
 * raised exception to CheckRefusal, and both end in Broken when the answer is not allowed.
 */
#include "key_one_input.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

#include "manifest/key_files.h"
#include "messages/messages.h"

namespace {

constexpr char Name[] = "key";

[[noreturn]] void Broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "key reader: %s: %s\n", what, detail.c_str());
  std::abort();
}

// A refusal must be a std::runtime_error itself (not a type derived from it) whose text is
// one of `texts` after the name.
template <size_t N>
void CheckRefusal(const std::exception& error, const char* const (&texts)[N]) {
  // typeid on a reference to a polymorphic type gives the dynamic type, so a std::range_error
  // fails here although the handler caught it as std::exception.
  if (typeid(error) != typeid(std::runtime_error)) Broken("not a std::runtime_error", typeid(error).name());
  const std::string message = error.what();
  for (const char* text : texts)
    if (message == std::string(Name) + ": " + text) return;
  Broken("not a text of the key readers", message);
}

void CheckBits(unsigned bits) {
  if (bits < KeyBitsMin || bits > KeyBitsMax) Broken("a key out of bounds", std::to_string(bits) + " bits");
}

}  // namespace

KeyOutcome RunKeyInput(const uint8_t* data, size_t size) {
  KeyOutcome outcome;
  // Both flags stay false, the same outcome as an input that both readers refuse.
  if (size > MaxKeyFileSize) return outcome;  // the file readers refuse it before parsing
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const CryptoPP::InvertibleRSAFunction key = ParseSigningKey(bytes, Name);
    // The bounds are checked before the flag is set, so a true flag also means a modulus within
    // KeyBitsMin and KeyBitsMax.
    CheckBits(key.GetModulus().BitCount());
    outcome.signing_key = true;
  } catch (const std::exception& error) {
    static const char* const texts[] = {EncryptedPrivateKeyMessage, NotPemPrivateKeyMessage, InvalidPrivateKeyMessage};
    CheckRefusal(error, texts);
  }
  try {
    const CryptoPP::RSAFunction key = ParsePublicKey(bytes, Name);
    CheckBits(key.GetModulus().BitCount());
    outcome.public_key = true;
  } catch (const std::exception& error) {
    // Each reader has its own list: a text of the signing reader raised by the public one aborts
    // too.
    static const char* const texts[] = {InvalidPublicKeyMessage, PrivateKeyGivenMessage};
    CheckRefusal(error, texts);
  }
  return outcome;
}
