#include "key_seed_corpus.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include "support/manifest_builder.h"

namespace {

std::string Pem(const std::string& label, const std::string& der, const std::string& headers = "") {
  std::string body;
  CryptoPP::StringSource(der, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(body), true, 64));
  return "-----BEGIN " + label + "-----\n" + headers + body + "-----END " + label + "-----\n";
}

template <typename Key, typename Encode>
std::string Der(const Key& key, const Encode& encode) {
  std::string der;
  CryptoPP::StringSink sink(der);
  encode(key, sink);
  return der;
}

}  // namespace

std::vector<KeySeed> KeySeedCorpus() {
  const std::string spki = SamplePublicKey(), pkcs8 = SamplePrivateKey();
  CryptoPP::RSAFunction public_key;
  {
    CryptoPP::StringSource source(spki, true);
    public_key.BERDecode(source);
  }
  CryptoPP::InvertibleRSAFunction private_key;
  {
    CryptoPP::StringSource source(pkcs8, true);
    private_key.BERDecode(source);
  }
  const std::string pkcs1_public = Der(public_key, [](const auto& k, auto& s) { k.DEREncodePublicKey(s); });
  const std::string pkcs1_private = Der(private_key, [](const auto& k, auto& s) { k.DEREncodePrivateKey(s); });
  CryptoPP::AutoSeededRandomPool random;
  CryptoPP::InvertibleRSAFunction small;
  small.Initialize(random, 512, 17);
  const std::string small_spki = Der(CryptoPP::RSAFunction(small), [](const auto& k, auto& s) { k.DEREncode(s); });

  std::string damaged_der = spki;
  damaged_der[0] = 0x31;  // a SET where the SEQUENCE starts
  std::string damaged_pem = Pem("PUBLIC KEY", spki);
  damaged_pem[40] = '*';
  return {
      {"public-spki.der", spki, false, true},
      {"public-pkcs1.der", pkcs1_public, false, true},
      {"public-spki.pem", Pem("PUBLIC KEY", spki), false, true},
      {"public-pkcs1.pem", Pem("RSA PUBLIC KEY", pkcs1_public), false, true},
      {"private-pkcs8.pem", Pem("PRIVATE KEY", pkcs8), true, false},
      {"private-pkcs1.pem", Pem("RSA PRIVATE KEY", pkcs1_private), true, false},
      {"private-pkcs8.der", pkcs8, false, false},
      {"private-encrypted.pem", Pem("ENCRYPTED PRIVATE KEY", pkcs8), false, false},
      {"private-headers.pem", Pem("RSA PRIVATE KEY", pkcs1_private, "Proc-Type: 4,ENCRYPTED\n\n"), false, false},
      {"public-as-private.pem", Pem("PRIVATE KEY", spki), false, false},
      {"public-trailing.der", spki + '\0', false, false},
      {"public-damaged.der", damaged_der, false, false},
      {"public-damaged.pem", damaged_pem, false, false},
      {"public-512-bits.der", small_spki, false, false},
      {"public-unterminated.pem", Pem("PUBLIC KEY", spki).substr(0, 100), false, false},
  };
}
