/*
 * Checks the CRC-32 and the RSA-SHA1 verification on their own, without a manifest around them.
 * The CRC is compared with fixed answers. The signature tests share one key, text and signature,
 * and change one of them at a time.
 */
#include "manifest/integrity.h"

#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>

#include <string>

#include "support/expect_error.h"
#include "support/manifest_builder.h"

namespace {

uint32_t Crc(const std::string& bytes) {
  return Crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(Crc32Test, KnownAnswers) {
  EXPECT_EQ(Crc("123456789"), 0xCBF43926u);
  // These are the length bytes of an empty payload section; the next line has the length 5 and the
  // body of a one-entry payload.
  EXPECT_EQ(Crc(std::string(4, '\0')), 0x2144DF1Cu);
  EXPECT_EQ(Crc(std::string("\x05\x00\x00\x00\x0A\x03\x0A\x01\x61", 9)), 0xDAA203F7u);
  EXPECT_EQ(Crc(""), 0u);
}

class SignatureTest : public testing::Test {
 protected:
  bool Verify(const std::string& key, const std::string& data, const std::string& signature) {
    return VerifyRsaSha1Signature(
        {reinterpret_cast<const uint8_t*>(key.data()), key.size()},
        reinterpret_cast<const uint8_t*>(data.data()), data.size(),
        reinterpret_cast<const uint8_t*>(signature.data()), signature.size());
  }
  // Members are initialized in the order declared, so data_ must stay above signature_, which
  // signs it.
  const std::string key_ = SamplePublicKey();
  const std::string data_ = "signed manifest bytes";
  const std::string signature_ = SignRsaSha1(SamplePrivateKey(), data_);
};

TEST_F(SignatureTest, VerifiesOnlyTheSignedBytes) {
  EXPECT_TRUE(Verify(key_, data_, signature_));
  EXPECT_FALSE(Verify(key_, data_ + ".", signature_));
  EXPECT_FALSE(Verify(key_, data_, std::string(128, '\x01')));
  EXPECT_FALSE(Verify(key_, data_, std::string(1, '\x01')));
  // The signature is compared as a number, so two leading zero bytes leave it valid, while a wrong
  // or short one gives false without throwing.
  EXPECT_TRUE(Verify(key_, data_, std::string(2, '\0') + signature_));
}

TEST_F(SignatureTest, KeyThatDoesNotDecodeRaisesTheLibraryError) {
  ExpectError([&] { Verify("not a key", data_, signature_); }, typeid(CryptoPP::BERDecodeErr),
              "BER decode error");
}

}  // namespace
