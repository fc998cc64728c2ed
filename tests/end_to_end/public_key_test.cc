// Runs the built programs on manifests that manifest-build signs with a key made here, and
// checks which signatures each program accepts: the key built into the tool, the keys given
// with --public-key (PEM or DER, SubjectPublicKeyInfo or PKCS #1), and with
// --require-signature no unsigned manifest.
#include <gtest/gtest.h>

#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <filesystem>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "support/der_encoding.h"
#include "support/manifest_builder.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;

// A key pair made for the test, in the files a publisher and a client hold.
struct KeyFiles {
  std::string private_pem;               // PKCS #8, what manifest-build --key reads
  std::string spki_pem, spki_der;        // the public key as a SubjectPublicKeyInfo
  std::string pkcs1_pem, pkcs1_der;      // and as a PKCS #1 RSAPublicKey
};

KeyFiles MakeKeyFiles(const std::string& folder, const std::string& stem) {
  CryptoPP::AutoSeededRandomPool random;
  CryptoPP::InvertibleRSAFunction key;
  key.Initialize(random, 1024, 65537);
  const CryptoPP::RSAFunction public_key(key);
  const std::string spki = Der(public_key, [](const auto& k, auto& s) { k.DEREncode(s); });
  const std::string pkcs1 = Der(public_key, [](const auto& k, auto& s) { k.DEREncodePublicKey(s); });
  KeyFiles files{folder + "/" + stem + "-private.pem", folder + "/" + stem + ".pem", folder + "/" + stem + ".der",
                 folder + "/" + stem + "-pkcs1.pem", folder + "/" + stem + "-pkcs1.der"};
  WriteFileBytes(files.private_pem, Pem(Der(key, [](const auto& k, auto& s) { k.DEREncode(s); }), "PRIVATE KEY"));
  WriteFileBytes(files.spki_pem, Pem(spki, "PUBLIC KEY"));
  WriteFileBytes(files.spki_der, spki);
  WriteFileBytes(files.pkcs1_pem, Pem(pkcs1, "RSA PUBLIC KEY"));
  WriteFileBytes(files.pkcs1_der, pkcs1);
  return files;
}

class PublicKeyTest : public testing::Test {
 protected:
  void SetUp() override {
    keys_ = MakeKeyFiles(dir_.path, "publisher");
    other_ = MakeKeyFiles(dir_.path, "other");
    for (const char* release : {"v1", "v2"}) {
      fs::create_directories(At(release) + "/bin");
      WriteFileBytes(At(release) + "/bin/tool", std::string(5000, release[1]));
      WriteFileBytes(At(release) + "/readme", std::string("release ") + release);
    }
    WriteFileBytes(At("v2") + "/added", "new in v2");
    Build({"--key", keys_.private_pem, "--store", At("store"), At("v1"), v1_});
    Build({"--key", keys_.private_pem, "--store", At("store"), At("v2"), v2_});
    Build({At("v1"), unsigned_});
  }

  std::string At(const std::string& relative) const { return dir_.File(relative); }

  static void Build(std::vector<std::string> args) {
    args.insert(args.begin(), {"--time", "1000"});
    const RunResult run = RunBuiltProgram("manifest-build", args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }

  TempDir dir_;
  KeyFiles keys_, other_;
  const std::string v1_ = At("v1.manifest"), v2_ = At("v2.manifest"), unsigned_ = At("unsigned.manifest");
};

TEST_F(PublicKeyTest, ManifestsSignedWithAGivenKeyAreVerifiedDiffedAndUpdated) {
  for (const std::string& key : {keys_.spki_pem, keys_.spki_der, keys_.pkcs1_pem, keys_.pkcs1_der}) {
    SCOPED_TRACE(key);
    const RunResult run = RunBuiltProgram("manifest-verify", {"--public-key", key, v1_, At("v1")});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, StandardOutputText("3 entries checked: 3 intact, 0 with problems; 4.9 KiB hashed\n"));
    EXPECT_EQ(run.err, "");
  }
  // Any of the keys given will do, in any order; a signature is still required of none.
  const RunResult diff = RunBuiltProgram(
      "manifest-diff", {"--public-key", other_.spki_pem, "--public-key", keys_.spki_der, "--summary", v1_, v2_});
  EXPECT_EQ(diff.exit_status, 1) << diff.err;
  EXPECT_EQ(diff.out, StandardOutputText("3 entries in OLD, 4 in NEW: 1 added, 0 removed, 2 changed, 1 unchanged\n"
                                         "update: 3 chunks to fetch, 5019 bytes (4.9 KiB), 56 bytes (56 B) compressed; "
                                         "0 chunks reused\n"));
  EXPECT_EQ(diff.err, "");

  const std::string client = At("client");
  for (const std::string* manifest : {&v1_, &v2_}) {
    const RunResult update = RunBuiltProgram(
        "manifest-update", {"--public-key", keys_.spki_pem, "--require-signature", "--store", At("store"),
                            "--from", v1_, *manifest, client});
    EXPECT_EQ(update.exit_status, 0) << update.err;
    EXPECT_EQ(update.err, "");
  }
  const RunResult verify =
      RunBuiltProgram("manifest-verify", {"--public-key", keys_.pkcs1_der, "--require-signature", v2_, client});
  EXPECT_EQ(verify.exit_status, 0) << verify.out << verify.err;
  // Without --require-signature an unsigned manifest is taken, as before.
  EXPECT_EQ(RunBuiltProgram("manifest-verify", {unsigned_, At("v1")}).exit_status, 0);
}

TEST_F(PublicKeyTest, RefusalsNameTheManifestOrTheKeyAndTouchNothing) {
  const std::string mismatch = std::string("[std::runtime_error]: ") + SignatureMismatchMessage + "\n";
  const std::string not_signed = std::string(": ") + NotSignedMessage + "\n";
  const std::string client = At("client");
  const std::string missing = At("missing.pem");
  struct Refusal {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    std::string err;
  };
  const Refusal refusals[] = {
      {"no key given", "manifest-verify", {v1_, At("v1")}, v1_ + ": " + mismatch},
      {"another key given", "manifest-verify", {"--public-key", other_.spki_der, v1_, At("v1")}, v1_ + ": " + mismatch},
      {"no key given: both sides", "manifest-diff", {v1_, v2_}, v1_ + ": " + mismatch + v2_ + ": " + mismatch},
      {"no key given: NEW", "manifest-update", {"--store", At("store"), v2_, client}, v2_ + ": " + mismatch},
      {"no key given: an OLD",
       "manifest-update",
       {"--public-key", other_.spki_pem, "--from", v1_, unsigned_, client},
       v1_ + ": " + mismatch},
      {"unsigned", "manifest-verify", {"--require-signature", unsigned_, At("v1")}, unsigned_ + not_signed},
      {"unsigned OLD, then a NEW of another key",
       "manifest-diff",
       {"--require-signature", unsigned_, v2_},
       unsigned_ + not_signed + v2_ + ": " + mismatch},
      {"unsigned NEW",
       "manifest-update",
       {"--require-signature", "--public-key", keys_.spki_pem, unsigned_, client},
       unsigned_ + not_signed},
      {"unsigned OLD",
       "manifest-update",
       {"--require-signature", "--public-key", keys_.spki_pem, "--from", unsigned_, v2_, client},
       unsigned_ + not_signed},
      {"a private key given as the public one",
       "manifest-verify",
       {"--public-key", keys_.private_pem, v1_, At("v1")},
       "[std::runtime_error]: " + keys_.private_pem + ": " + PrivateKeyGivenMessage + "\n"},
      {"a manifest given as a key",
       "manifest-diff",
       {"--public-key", v2_, v1_, v2_},
       "[std::runtime_error]: " + v2_ + ": " + InvalidPublicKeyMessage + "\n"},
      {"a key file that is not there",
       "manifest-update",
       {"--public-key", missing, v2_, client},
       "[std::system_error:system:" + std::to_string(Codes.missing_file) + "]: " + missing + ": " +
           SystemText(Codes.missing_file) + "\n"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    const RunResult run = RunBuiltProgram(r.program, r.args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, StandardOutputText(r.err));
    EXPECT_FALSE(PathExists(client));
  }
}

}  // namespace
