// Times the stages of one manifest-dump run inside the process, or the floors that bound
// them. Each mode is meant to run in a fresh process, so that every stage meets the memory
// state that the tool meets: nothing faulted in, nothing cached on the heap.
//
//   manifest_bench_stages stages MANIFEST REPORT
//       load, parse, report (written to REPORT), release; then payload_space
//       (SpaceUsedLong of the decoded payload), entries, file_bytes. parse is
//       DepotManifest::Parse: the decode of the three sections, the CRC-32 and the SHA-1 of
//       the signed bytes (on threads of their own beside the decode) and both checks.
//   manifest_bench_stages floors MANIFEST REPORT_BYTES OUTPUT
//       read_fresh  the file read into a fresh malloc'd block
//       decode      the three sections decoded onto a default protobuf arena, in memory
//                   that an earlier decode has touched and released (decode_cold: the
//                   first decode, in fresh memory)
//       crc         zlib's CRC-32 of the checksummed bytes
//       sha1        Crypto++ SHA-1 of the signed bytes
//       write       the bytes of the file REPORT_BYTES written to OUTPUT with one write()
//       release     that arena destroyed (release_cold: the first one)
//   manifest_bench_stages pair OLD NEW
//       pair: both manifests loaded and checked at once, as manifest-diff loads them
//       (LoadManifestPair), and nothing else: run as a whole process, the floor of
//       manifest-diff's time that the comparison adds to
//   manifest_bench_stages diff OLD NEW
//       pair as above, then compare (CompareManifests) and text (PrintDiffText, the text
//       form written to /dev/null): manifest-diff's run by stage
//
// Output: one "NAME VALUE" line each, times in milliseconds.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cryptopp/sha.h>
#include <google/protobuf/arena.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "load/load_manifest.h"
#include "diff/compare.h"
#include "diff/diff_output.h"
#include "diff/load_pair.h"
#include "manifest/depot_manifest.h"
#include "manifest/integrity.h"
#include "manifest/manifest_format.h"
#include "manifest/memory_stream.h"
#include "report/write_report.h"

namespace {

using Clock = std::chrono::steady_clock;

class Stopwatch {
 public:
  // Milliseconds since the last call (or construction).
  double Lap() {
    const Clock::time_point now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
    return ms;
  }

 private:
  Clock::time_point last_ = Clock::now();
};

void Print(const char* name, double value) { std::printf("%s %.3f\n", name, value); }
void Print(const char* name, uint64_t value) {
  std::printf("%s %llu\n", name, static_cast<unsigned long long>(value));
}

// Kernel's count of this process's anonymous memory on transparent huge pages, in KiB.
uint64_t AnonHugePagesKiB() {
  std::FILE* rollup = std::fopen("/proc/self/smaps_rollup", "r");
  if (rollup == nullptr) return 0;
  unsigned long long kib = 0;
  char line[256];
  while (std::fgets(line, sizeof line, rollup) != nullptr)
    if (std::sscanf(line, "AnonHugePages: %llu kB", &kib) == 1) break;
  std::fclose(rollup);
  return kib;
}

[[noreturn]] void RaiseLastError() { throw std::system_error(errno, std::system_category()); }

struct Fd {
  explicit Fd(int value) : fd(value) {
    if (fd < 0) RaiseLastError();
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(fd); }
  int fd;
};

struct MallocBlock {
  explicit MallocBlock(size_t size) : data(static_cast<uint8_t*>(std::malloc(size))) {
    if (data == nullptr) throw std::bad_alloc();
  }
  MallocBlock(const MallocBlock&) = delete;
  MallocBlock& operator=(const MallocBlock&) = delete;
  ~MallocBlock() { std::free(data); }
  uint8_t* data;
};

size_t FileSize(int fd) {
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0 || lseek(fd, 0, SEEK_SET) != 0) RaiseLastError();
  return static_cast<size_t>(size);
}

size_t FileSizeOf(const char* path) {
  const Fd in(open(path, O_RDONLY | O_CLOEXEC));
  return FileSize(in.fd);
}

void ReadAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t got = read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) RaiseLastError();
    if (got == 0) throw std::runtime_error("file shorter than its size");
    data += got;
    size -= static_cast<size_t>(got);
  }
}

void WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) RaiseLastError();
    data += put;
    size -= static_cast<size_t>(put);
  }
}


// The tool's own stages, in the tool's order, through the same LoadManifest and WriteReport
// that manifest-dump calls. The release of the decoded messages is timed here, while the tool
// leaves it to the process exit.
void TimeStages(const char* manifest_path, const char* report_path) {
  Stopwatch watch;
  double load = 0;
  LoadedManifest loaded = LoadManifest(manifest_path, [&] { load = watch.Lap(); });
  // The file bytes go as LoadManifest returns: their release counts in the parse here.
  const double parse = watch.Lap();
  const auto file_bytes = static_cast<uint64_t>(FileSizeOf(manifest_path));
  std::unique_ptr<DepotManifest> manifest(loaded.release());
  watch.Lap();

  WriteReport(*manifest, report_path);
  const double report = watch.Lap();

  const auto space = static_cast<uint64_t>(manifest->payload.SpaceUsedLong());
  const auto entries = static_cast<uint64_t>(manifest->payload.mappings_size());
  const uint64_t huge = AnonHugePagesKiB();
  watch.Lap();
  manifest.reset();
  const double release = watch.Lap();

  Print("load", load);
  Print("parse", parse);
  Print("report", report);
  Print("release", release);
  Print("payload_space", space);
  Print("entries", entries);
  Print("file_bytes", file_bytes);
  Print("anon_huge_kib", huge);
}

struct DecodeTimes {
  double decode, release;
};

DecodeTimes TimeArenaDecode(const uint8_t* file, const ManifestLayout& layout) {
  Stopwatch watch;
  auto arena = std::make_unique<google::protobuf::Arena>();
  auto* payload = google::protobuf::Arena::CreateMessage<ContentManifestPayload>(arena.get());
  auto* metadata = google::protobuf::Arena::CreateMessage<ContentManifestMetadata>(arena.get());
  auto* signature = google::protobuf::Arena::CreateMessage<ContentManifestSignature>(arena.get());
  if (!payload->ParseFromArray(file + PayloadBodyOffset, static_cast<int>(layout.payload_size)) ||
      !metadata->ParseFromArray(file + layout.metadata_body_offset(), static_cast<int>(layout.metadata_size)) ||
      !signature->ParseFromArray(file + layout.signature_body_offset(), static_cast<int>(layout.signature_size)))
    throw std::runtime_error("manifest does not decode");
  const double decode = watch.Lap();
  arena.reset();
  return {decode, watch.Lap()};
}

void TimeFloors(const char* manifest_path, const char* report_bytes_path, const char* output_path) {
  // Memory that the heap gets back stays with it, for the second decode below.
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  mallopt(M_MMAP_THRESHOLD, LargeBlock::LargeBlockThreshold * 32);
  Stopwatch watch;
  std::optional<MallocBlock> file;
  {
    const Fd in(open(manifest_path, O_RDONLY | O_CLOEXEC));
    const size_t size = FileSize(in.fd);
    file.emplace(size);
    ReadAll(in.fd, file->data, size);
  }
  const double read_fresh = watch.Lap();
  const ManifestLayout layout(file->data);

  // Decoded twice: the first pass meets fresh memory, as the tool does; the second reuses
  // what the first released (the heap keeps it), which leaves the decoding work alone.
  const DecodeTimes cold = TimeArenaDecode(file->data, layout);
  const DecodeTimes warm = TimeArenaDecode(file->data, layout);
  watch.Lap();

  const volatile uLong crc = crc32_z(crc32_z(0, nullptr, 0), file->data + PayloadLengthOffset,
                                     PayloadBodyOffset - PayloadLengthOffset + size_t{layout.payload_size});
  const double crc_ms = watch.Lap();
  (void)crc;

  CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
  CryptoPP::SHA1().CalculateDigest(digest, file->data, layout.signed_size());
  const double sha1 = watch.Lap();

  std::string report;
  {
    const Fd in(open(report_bytes_path, O_RDONLY | O_CLOEXEC));
    report.resize(FileSize(in.fd));
    ReadAll(in.fd, reinterpret_cast<uint8_t*>(report.data()), report.size());
  }
  watch.Lap();
  {
    const Fd out(open(output_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    WriteAll(out.fd, reinterpret_cast<const uint8_t*>(report.data()), report.size());
  }
  const double write_ms = watch.Lap();

  Print("read_fresh", read_fresh);
  Print("decode", warm.decode);
  Print("crc", crc_ms);
  Print("sha1", sha1);
  Print("write", write_ms);
  Print("release", warm.release);
  Print("decode_cold", cold.decode);
  Print("release_cold", cold.release);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "stages") == 0) {
      TimeStages(argv[2], argv[3]);
    } else if (argc == 5 && std::strcmp(argv[1], "floors") == 0) {
      TimeFloors(argv[2], argv[3], argv[4]);
    } else if (argc == 4 && std::strcmp(argv[1], "pair") == 0) {
      Stopwatch watch;
      const LoadedPair pair = LoadManifestPair(argv[2], argv[3]);
      for (const std::exception_ptr& error : pair.errors)
        if (error) std::rethrow_exception(error);
      Print("pair", watch.Lap());
    } else if (argc == 4 && std::strcmp(argv[1], "diff") == 0) {
      Stopwatch watch;
      const LoadedPair pair = LoadManifestPair(argv[2], argv[3]);
      for (const std::exception_ptr& error : pair.errors)
        if (error) std::rethrow_exception(error);
      Print("pair", watch.Lap());
      const ManifestDiff diff = CompareManifests(*pair.manifests[0], *pair.manifests[1], pair.shared);
      Print("compare", watch.Lap());
      std::FILE* null = std::fopen("/dev/null", "w");
      if (null == nullptr) throw std::system_error(errno, std::generic_category());
      PrintDiffText(diff, *pair.manifests[0], *pair.manifests[1], false, null);
      std::fclose(null);
      Print("text", watch.Lap());
    } else {
      std::fputs("usage: manifest_bench_stages stages MANIFEST REPORT\n"
                 "       manifest_bench_stages floors MANIFEST REPORT_BYTES OUTPUT\n"
                 "       manifest_bench_stages pair OLD NEW\n"
                 "       manifest_bench_stages diff OLD NEW\n",
                 stderr);
      return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    Print("max_rss_kib", static_cast<uint64_t>(usage.ru_maxrss));
    Print("minor_faults", static_cast<uint64_t>(usage.ru_minflt));
    Print("user_ms", usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3);
    Print("system_ms", usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "manifest_bench_stages: %s\n", error.what());
    return 1;
  }
  return 0;
}
