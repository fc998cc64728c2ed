// The SHA-1 floor of a build or a check of files on one CPU, with the SHA-1 the tools use
// (Crypto++, with the CPU's SHA instructions where it has them): the whole-file SHA-1 of each
// file named, one after another, read in 1 MiB pieces.
//
//   manifest_bench_sha1_files FILE...
#include <cryptopp/sha.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: manifest_bench_sha1_files FILE...\n", stderr);
    return 1;
  }
  std::vector<CryptoPP::byte> buffer(1 << 20);
  for (int i = 1; i < argc; ++i) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(argv[i], "rb"));
    if (!file) {
      std::perror(argv[i]);
      return 1;
    }
    CryptoPP::SHA1 sha1;
    size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) sha1.Update(buffer.data(), got);
    if (std::ferror(file.get())) {
      std::perror(argv[i]);
      return 1;
    }
    CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
    sha1.Final(digest);
  }
  return 0;
}
