// The SHA-1 floor of a manifest-dump run: a whole process that maps a manifest file and
// takes the SHA-1 of its signed bytes (the payload and metadata sections), the one serial
// chain of the tool's work. It links the tool's core, so that it loads the same libraries.
//
//   manifest_bench_sha1_floor MANIFEST
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cryptopp/sha.h>

#include <cstdio>

#include "manifest/manifest_format.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: manifest_bench_sha1_floor MANIFEST\n", stderr);
    return 1;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || info.st_size < 16) {
    std::perror(argv[1]);
    return 1;
  }
  const auto size = static_cast<size_t>(info.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  const auto* file = static_cast<const uint8_t*>(mapped);
  if (size < 2 * SectionHeaderSize) return 1;
  const size_t payload_size = DecodeUInt32(file + PayloadLengthOffset);
  if (payload_size > size - 2 * SectionHeaderSize) return 1;
  const size_t signed_size = SignedBytesSize(
      payload_size, DecodeUInt32(file + MetadataSectionOffset(payload_size) + SectionLengthOffset));
  if (signed_size > size) return 1;
  CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
  CryptoPP::SHA1().CalculateDigest(digest, file, signed_size);
  munmap(mapped, size);
  return digest[0] == 0 && digest[1] == 0 && digest[2] == 0 && digest[3] == 0 ? 3 : 0;
}
