#include "manifest/key_files.h"

#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>

#include <optional>
#include <stdexcept>

#include "messages/messages.h"
#include "platform/file.h"
#include "platform/native_text.h"
#include "platform/system_error.h"
#include "text/shown_name.h"

namespace {

std::string ReadKeyFile(const NativePath& path, const std::string& name) {
  try {
    const File file(path.c_str());
    const uint64_t size = file.Size();
    if (size > MaxKeyFileSize) throw std::runtime_error(name + ": " + KeyFileTooLargeMessage);
    std::string bytes(static_cast<size_t>(size), '\0');
    file.ReadExactlyAt(0, reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(size));
    return bytes;
  } catch (const std::system_error& error) {
    RaiseSystemError(error.code().value(), name);
  }
}

// The PEM block "-----BEGIN LABEL-----" ... "-----END LABEL-----" of `text`.
struct PemBlock {
  bool found = false;
  std::string_view body;  // between the two lines
  bool has_headers = false;  // RFC 1421 headers ("Proc-Type: 4,ENCRYPTED")
};

PemBlock FindPem(std::string_view text, const std::string& label) {
  const std::string begin = "-----BEGIN " + label + "-----", end = "-----END " + label + "-----";
  PemBlock block;
  const size_t start = text.find(begin);
  if (start == std::string_view::npos) return block;
  const size_t body = start + begin.size();
  const size_t stop = text.find(end, body);
  if (stop == std::string_view::npos) return block;
  block.found = true;
  block.body = text.substr(body, stop - body);
  block.has_headers = block.body.find(':') != std::string_view::npos;
  return block;
}

// The bytes of base64 text (RFC 4648, line breaks and other white space ignored), or nothing
// when it holds anything else.
std::optional<std::string> Base64Bytes(std::string_view text) {
  std::string bytes;
  uint32_t bits = 0;
  int count = 0, padding = 0;
  for (const char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else if (c == '=') { ++padding; continue; }
    else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    else return std::nullopt;
    if (padding > 0) return std::nullopt;
    bits = bits << 6 | static_cast<uint32_t>(value);
    if (++count == 4) {
      for (int shift = 16; shift >= 0; shift -= 8) bytes += static_cast<char>(bits >> shift);
      bits = 0;
      count = 0;
    }
  }
  if (count == 1 || (count == 0 && padding > 0)) return std::nullopt;
  if (count == 2) bytes += static_cast<char>(bits >> 4);
  if (count == 3) {
    bytes += static_cast<char>(bits >> 10);
    bytes += static_cast<char>(bits >> 2);
  }
  return bytes;
}

CryptoPP::ByteQueue QueueOf(std::string_view bytes) {
  CryptoPP::ByteQueue queue;
  queue.Put(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
  return queue;
}

// The key that `decode` reads from `der`, when it takes every byte, is of a size the tool
// takes and passes `check`; else nothing. The size is checked before `check`, whose
// arithmetic grows with it.
template <typename Key, typename Decode, typename Check>
std::optional<Key> DecodeKey(std::string_view der, const Decode& decode, const Check& check) {
  try {
    CryptoPP::ByteQueue queue = QueueOf(der);
    Key key;
    decode(key, queue);
    if (queue.MaxRetrievable() != 0) return std::nullopt;
    const unsigned bits = key.GetModulus().BitCount();
    if (bits < KeyBitsMin || bits > KeyBitsMax) return std::nullopt;
    if (!check(key)) return std::nullopt;
    return key;
  } catch (const CryptoPP::Exception&) {
    return std::nullopt;
  }
}

// The checks of level 1: the key's numbers agree with one another (no primality tests, which
// would draw on the generator).
template <typename Key>
bool KeyValid(const Key& key) {
  return key.Validate(CryptoPP::NullRNG(), 1);
}

std::optional<CryptoPP::RSAFunction> PublicKeyOfDer(std::string_view der) {
  const auto valid = [](const CryptoPP::RSAFunction& key) { return KeyValid(key); };
  // A SubjectPublicKeyInfo, else a PKCS #1 RSAPublicKey.
  if (auto key = DecodeKey<CryptoPP::RSAFunction>(
          der, [](CryptoPP::RSAFunction& k, CryptoPP::ByteQueue& q) { k.BERDecode(q); }, valid))
    return key;
  return DecodeKey<CryptoPP::RSAFunction>(
      der, [](CryptoPP::RSAFunction& k, CryptoPP::ByteQueue& q) { k.BERDecodePublicKey(q, false, q.MaxRetrievable()); },
      valid);
}

}  // namespace

CryptoPP::InvertibleRSAFunction ReadSigningKey(const NativePath& path) {
  const std::string name = ShownName(BytesFromNative(path));
  return ParseSigningKey(ReadKeyFile(path, name), name);
}

CryptoPP::InvertibleRSAFunction ParseSigningKey(std::string_view text, const std::string& name) {
  if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos)
    throw std::runtime_error(name + ": " + EncryptedPrivateKeyMessage);
  bool pkcs8 = true;
  PemBlock block = FindPem(text, "PRIVATE KEY");
  if (!block.found) {
    pkcs8 = false;
    block = FindPem(text, "RSA PRIVATE KEY");
  }
  if (!block.found) throw std::runtime_error(name + ": " + NotPemPrivateKeyMessage);
  if (block.has_headers) throw std::runtime_error(name + ": " + EncryptedPrivateKeyMessage);
  const std::optional<std::string> der = Base64Bytes(block.body);
  if (!der) throw std::runtime_error(name + ": " + NotPemPrivateKeyMessage);
  const auto key = DecodeKey<CryptoPP::InvertibleRSAFunction>(
      *der,
      [pkcs8](CryptoPP::InvertibleRSAFunction& k, CryptoPP::ByteQueue& q) {
        if (pkcs8)
          k.BERDecode(q);
        else
          k.BERDecodePrivateKey(q, false, q.MaxRetrievable());
      },
      [](const CryptoPP::InvertibleRSAFunction& k) { return KeyValid(k); });
  if (!key) throw std::runtime_error(name + ": " + InvalidPrivateKeyMessage);
  return *key;
}

CryptoPP::RSAFunction ReadPublicKey(const NativePath& path) {
  const std::string name = ShownName(BytesFromNative(path));
  return ParsePublicKey(ReadKeyFile(path, name), name);
}

CryptoPP::RSAFunction ParsePublicKey(std::string_view bytes, const std::string& name) {
  if (bytes.find("-----BEGIN ") == std::string_view::npos) {
    if (auto key = PublicKeyOfDer(bytes)) return *key;
    throw std::runtime_error(name + ": " + InvalidPublicKeyMessage);
  }
  PemBlock block = FindPem(bytes, "PUBLIC KEY");
  if (!block.found) block = FindPem(bytes, "RSA PUBLIC KEY");
  if (!block.found) {
    if (FindPem(bytes, "PRIVATE KEY").found || FindPem(bytes, "RSA PRIVATE KEY").found ||
        FindPem(bytes, "ENCRYPTED PRIVATE KEY").found)
      throw std::runtime_error(name + ": " + PrivateKeyGivenMessage);
    throw std::runtime_error(name + ": " + InvalidPublicKeyMessage);
  }
  const std::optional<std::string> der = block.has_headers ? std::nullopt : Base64Bytes(block.body);
  if (der)
    if (auto key = PublicKeyOfDer(*der)) return *key;
  throw std::runtime_error(name + ": " + InvalidPublicKeyMessage);
}

std::string SignRsaSha1(const CryptoPP::InvertibleRSAFunction& key, const uint8_t* data, size_t size) {
  const CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer signer(key);
  CryptoPP::AutoSeededRandomPool random;  // unused by PKCS #1 v1.5, whose signatures are deterministic
  std::string signature(signer.MaxSignatureLength(), '\0');
  signature.resize(signer.SignMessage(random, data, size, reinterpret_cast<CryptoPP::byte*>(signature.data())));
  return signature;
}
