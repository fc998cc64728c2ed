#include "manifest/signing_key.h"

#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/file_handle.h"
#include "platform/native_text.h"
#include "platform/system_error.h"
#include "text/shown_name.h"

namespace {

// Key files are small; anything larger is not one.
constexpr uint64_t MaxKeyFileSize = 1 << 20;

std::string ReadKeyFile(const NativePath& path, const std::string& name) {
  try {
    const FileHandle file(path.c_str());
    const uint64_t size = file.Size();
    if (size > MaxKeyFileSize) throw std::runtime_error(name + ": not a PEM private key (too large)");
    std::string text(static_cast<size_t>(size), '\0');
    file.ReadExactlyAt(0, reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(size));
    return text;
  } catch (const std::system_error& error) {
    RaiseSystemError(error.code().value(), name);
  }
}

// The base64 body between "-----BEGIN LABEL-----" and "-----END LABEL-----", or "" when
// there is none.
std::string PemBody(const std::string& text, const std::string& label, std::string& headers) {
  const std::string begin = "-----BEGIN " + label + "-----", end = "-----END " + label + "-----";
  const size_t start = text.find(begin);
  if (start == std::string::npos) return {};
  const size_t body = start + begin.size();
  const size_t stop = text.find(end, body);
  if (stop == std::string::npos) return {};
  std::string inside = text.substr(body, stop - body);
  // RFC 1421 headers ("Proc-Type: 4,ENCRYPTED") end at an empty line.
  if (inside.find(':') != std::string::npos) headers = inside;
  return inside;
}

// The bytes of base64 text (RFC 4648, line breaks and other white space ignored), or nothing
// when it holds anything else.
std::optional<std::string> Base64Bytes(const std::string& text) {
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

}  // namespace

CryptoPP::InvertibleRSAFunction ReadSigningKey(const NativePath& path) {
  const std::string name = ShownName(BytesFromNative(path));
  const std::string text = ReadKeyFile(path, name);
  if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos)
    throw std::runtime_error(name + ": the private key is encrypted; give it unencrypted");
  std::string headers;
  bool pkcs8 = true;
  std::string body = PemBody(text, "PRIVATE KEY", headers);
  if (body.empty()) {
    pkcs8 = false;
    body = PemBody(text, "RSA PRIVATE KEY", headers);
  }
  if (body.empty()) throw std::runtime_error(name + ": not a PEM RSA private key");
  if (!headers.empty()) throw std::runtime_error(name + ": the private key is encrypted; give it unencrypted");
  const std::optional<std::string> bytes = Base64Bytes(body);
  if (!bytes) throw std::runtime_error(name + ": not a PEM RSA private key");
  CryptoPP::ByteQueue der;
  der.Put(reinterpret_cast<const CryptoPP::byte*>(bytes->data()), bytes->size());
  CryptoPP::InvertibleRSAFunction key;
  try {
    if (pkcs8)
      key.BERDecode(der);
    else
      key.BERDecodePrivateKey(der, false, der.MaxRetrievable());
    CryptoPP::AutoSeededRandomPool random;
    if (!key.Validate(random, 1)) throw std::runtime_error("invalid");
  } catch (const std::exception&) {
    throw std::runtime_error(name + ": not a valid RSA private key");
  }
  return key;
}

std::string SignRsaSha1(const CryptoPP::InvertibleRSAFunction& key, const uint8_t* data, size_t size) {
  const CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer signer(key);
  CryptoPP::AutoSeededRandomPool random;  // unused by PKCS #1 v1.5, whose signatures are deterministic
  std::string signature(signer.MaxSignatureLength(), '\0');
  signature.resize(signer.SignMessage(random, data, size, reinterpret_cast<CryptoPP::byte*>(signature.data())));
  return signature;
}
