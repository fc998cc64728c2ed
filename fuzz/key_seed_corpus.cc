/*
 * Builds the key target's seeds from one sample key pair. The pair is decoded into Crypto++
 * objects so that it can be encoded again as PKCS #1, and each encoding is then wrapped as PEM,
 * kept as DER or damaged. The two flags in each row of the table are the expected answers of the
 * signing reader and the public reader, in that order.
 */
#include "key_seed_corpus.h"

#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include "support/der_encoding.h"
#include "support/manifest_builder.h"

std::vector<KeySeed> KeySeedCorpus() {
  const std::string spki = SamplePublicKey(), pkcs8 = SamplePrivateKey();
  CryptoPP::RSAFunction public_key;
  {
    // With true the source pumps the whole string at once, and BERDecode then takes the bytes from
    // it.
    CryptoPP::StringSource source(spki, true);
    public_key.BERDecode(source);
  }
  CryptoPP::InvertibleRSAFunction private_key;
  {
    CryptoPP::StringSource source(pkcs8, true);
    private_key.BERDecode(source);
  }
  // DEREncodePublicKey writes the bare modulus and exponent (PKCS #1), while DEREncode, used for
  // the small key below, adds the algorithm identifier around them (SubjectPublicKeyInfo).
  const std::string pkcs1_public = Der(public_key, [](const auto& k, auto& s) { k.DEREncodePublicKey(s); });
  const std::string pkcs1_private = Der(private_key, [](const auto& k, auto& s) { k.DEREncodePrivateKey(s); });
  CryptoPP::AutoSeededRandomPool random;
  CryptoPP::InvertibleRSAFunction small;
  // A new 512-bit key with public exponent 17 is generated on each call, so this seed's bytes
  // differ from run to run.
  small.Initialize(random, 512, 17);
  const std::string small_spki = Der(CryptoPP::RSAFunction(small), [](const auto& k, auto& s) { k.DEREncode(s); });

  std::string damaged_der = spki;
  damaged_der[0] = 0x31;  // a SET where the SEQUENCE starts
  std::string with_headers = Pem(pkcs1_private, "RSA PRIVATE KEY");
  // The position after the first newline is the start of the line below BEGIN, where PEM headers
  // stand; the blank line ends them.
  with_headers.insert(with_headers.find('\n') + 1, "Proc-Type: 4,ENCRYPTED\n\n");
  std::string damaged_pem = Pem(spki, "PUBLIC KEY");
  // The BEGIN PUBLIC KEY line has 26 characters, so index 40 falls inside the base64 text, whose
  // alphabet has no asterisk.
  damaged_pem[40] = '*';
  return {
      {"public-spki.der", spki, false, true},
      {"public-pkcs1.der", pkcs1_public, false, true},
      {"public-spki.pem", Pem(spki, "PUBLIC KEY"), false, true},
      {"public-pkcs1.pem", Pem(pkcs1_public, "RSA PUBLIC KEY"), false, true},
      {"private-pkcs8.pem", Pem(pkcs8, "PRIVATE KEY"), true, false},
      {"private-pkcs1.pem", Pem(pkcs1_private, "RSA PRIVATE KEY"), true, false},
      {"private-pkcs8.der", pkcs8, false, false},
      {"private-encrypted.pem", Pem(pkcs8, "ENCRYPTED PRIVATE KEY"), false, false},
      {"private-headers.pem", with_headers, false, false},
      {"public-as-private.pem", Pem(spki, "PRIVATE KEY"), false, false},
      {"public-trailing.der", spki + '\0', false, false},
      {"public-damaged.der", damaged_der, false, false},
      {"public-damaged.pem", damaged_pem, false, false},
      {"public-512-bits.der", small_spki, false, false},
      {"public-unterminated.pem", Pem(spki, "PUBLIC KEY").substr(0, 100), false, false},
  };
}
