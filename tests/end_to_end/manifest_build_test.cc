// Runs the built manifest-build on folders made here and checks all that a user sees: the
// exit status, both output streams, the manifest written (as manifest-dump, manifest-verify
// and manifest-diff take it) and every file of the store.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <fstream>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "load/load_manifest.h"
#include "manifest/integrity.h"
#include "manifest/manifest_format.h"
#include "messages/messages.h"
#include "pipeline/parallel.h"
#include "support/depot_builder.h"
#include "support/build_locations.h"
#include "support/manifest_builder.h"
#include "support/native_names.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"
#include "support/sample_key.h"
#include "text/utf8.h"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A chunk as a manifest lists it, for comparisons.
struct ChunkRow {
  // Offset and size count uncompressed bytes of the file, so in a gapless file each row's offset
  // is the sum of the sizes before it.
  uint64_t offset;
  uint32_t size;
  // Raw digest bytes as the manifest holds them, not hex; elsewhere the same field is compared
  // with Sha1Bytes directly.
  std::string sha;
  // Compares all three fields, so the same contents at another offset count as a different row.
  // ContentCutsStayPutAfterBytesInsertedFarBefore relies on this.
  bool operator==(const ChunkRow&) const = default;
};

// Copies the rows out, so the result may outlive the manifest; callers can pass an entry of a
// manifest that is a temporary.
std::vector<ChunkRow> ChunksOf(const ContentManifestPayload_FileMapping& entry) {
  std::vector<ChunkRow> rows;
  for (const auto& chunk : entry.chunks()) rows.push_back({chunk.offset(), chunk.cb_original(), chunk.sha()});
  return rows;
}

// Returns a reference into `manifest`, which must stay alive as long as the entry is used. A
// temporary manifest will do only within one full expression.
const ContentManifestPayload_FileMapping& EntryNamed(const DepotManifest& manifest, const std::string& name) {
  for (const auto& entry : manifest.payload.mappings())
    if (entry.filename() == name) return entry;
  // A missing entry throws, which fails the test with the name, so callers need no check of their
  // own.
  throw std::runtime_error("no entry " + name);
}

// The sample private key as PKCS #1 RSAPrivateKey DER.
std::string SamplePkcs1Der() {
  // Kept in a named string because the store below reads from this memory while the key is
  // decoded.
  const std::string pkcs8 = SamplePrivateKey();
  CryptoPP::StringStore store(reinterpret_cast<const CryptoPP::byte*>(pkcs8.data()), pkcs8.size());
  CryptoPP::InvertibleRSAFunction key;
  // Reads the PKCS #8 form, in which the RSA key sits inside a wrapper that names the algorithm.
  key.BERDecode(store);
  std::string der;
  CryptoPP::StringSink sink(der);
  // DEREncodePrivateKey writes the inner RSAPrivateKey alone; DEREncode would put the PKCS #8
  // wrapper back around it, and both forms in the signing test would then be the same.
  key.DEREncodePrivateKey(sink);
  return der;
}

// GoogleTest makes a new fixture object for each test, so each test has its own `dir_` and names
// such as "depot" and "out" can recur without clashing.
class ManifestBuildTest : public testing::Test {
 protected:
  // Writes `bytes` at `relative` under the test's folder, making the folders on the way.
  void Write(const std::string& relative, const std::string& bytes) {
    const fs::path path = fs::path(dir_.path) / relative;
    fs::create_directories(path.parent_path());
    WriteFileBytes(path, bytes);
  }

  std::string At(const std::string& relative) const { return dir_.File(relative); }

  static RunResult Build(const std::vector<std::string>& args) { return RunBuiltProgram("manifest-build", args); }

  // Builds `folder` into `output` with `options`, expecting success; returns the JSON summary.
  static Json BuildJson(const std::string& folder, const std::string& output, std::vector<std::string> options = {}) {
    // The caller's options come first and the two positional arguments last: {"--depot", "731"}
    // becomes --depot 731 --json --time 1000 folder output. The fixed time is what lets tests
    // compare two manifests byte for byte.
    options.insert(options.end(), {"--json", "--time", "1000", folder, output});
    const RunResult run = Build(options);
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void. After a failed run
    // the parse below throws if the output is no JSON, but the tool's error text has been reported
    // by then.
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return Json::parse(run.out);
  }

  static LoadedManifest Load(const std::string& path) { return LoadManifest(Native(path).c_str()); }

  // Every file of a store: its name under the store, with '/', and its bytes.
  static std::map<std::string, std::string> StoreFiles(const std::string& store) {
    // Sorted by name, so the result does not depend on the order in which the file system lists
    // the folder.
    std::map<std::string, std::string> files;
    // Throws when `store` does not exist; callers that may come before its creation have to check
    // first.
    for (const auto& item : fs::recursive_directory_iterator(store))
      if (item.is_regular_file())
        files[fs::relative(item.path(), store).generic_string()] = ReadFileBytes(item.path());
    return files;
  }

  // Expects every file of `store` to be HH/HEX holding exactly one zstd frame, with its
  // content size in the header, of bytes whose SHA-1 is HEX; returns the frames' lengths by HEX.
  static std::map<std::string, size_t> ExpectWholeStore(const std::string& store) {
    std::map<std::string, size_t> frames;
    // Files skipped below are left out of the result, so the size of the returned map counts
    // chunks and not leftovers of killed builds.
    for (const auto& [name, frame] : StoreFiles(store)) {
      SCOPED_TRACE(name);
      if (name.find(".tmp-") != std::string::npos) continue;  // staged by a killed build: never read
      if (name.rfind(".writing-", 0) == 0) continue;          // a killed build's claim: no chunk
      // 2 hex digits, a slash and the 40 hex digits of a SHA-1 make 43. The check is repeated as a
      // plain `if` because EXPECT goes on after a failure and the substr calls below need the
      // length.
      EXPECT_EQ(name.size(), 43u);
      if (name.size() != 43) continue;
      const std::string hex = name.substr(3);
      // The folder repeats the first two digits of the name: a chunk whose hex begins with 3f lies
      // in 3f/.
      EXPECT_EQ(name.substr(0, 3), hex.substr(0, 2) + "/");
      const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
      // zstd reports an unknown size and an error as the two highest 64-bit values, so one upper
      // bound catches both. It also keeps a damaged header from asking for a huge buffer below.
      EXPECT_LE(size, uint64_t{1} << 30);  // neither unknown nor an error
      if (size > uint64_t{1} << 30) continue;
      // Gives the length of the first frame only, so equality with the file's length rules out
      // trailing bytes and a second frame. An error code is a huge number and fails the comparison
      // too.
      EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());
      std::string bytes(size, '\0');
      // Returns the number of bytes written or an error code; only a full decompression to the
      // size in the header passes.
      EXPECT_EQ(ZSTD_decompress(bytes.data(), bytes.size(), frame.data(), frame.size()), size);
      EXPECT_EQ(HexText(Sha1Bytes(bytes)), hex);
      frames[hex] = frame.size();
    }
    return frames;
  }

  TempDir dir_;
};

TEST_F(ManifestBuildTest, EveryKindOfEntryInStoredOrderAndTheOtherToolsTakeIt) {
  Write("depot/a/b", "inside a\n");
  Write("depot/a-b", "sorts between a and a/b\n");
  Write("depot/bin/tool", PatternBytes(1048577, 1));
  Write("depot/data/empty", "");
  Write("depot/data/read-only.txt", "fixed\n");
  fs::create_directories(At("depot/empty-folder"));
  // Takes the write permission from owner, group and others, which is the state expected to give
  // flags 0x08 below.
  fs::permissions(At("depot/data/read-only.txt"), fs::perms::owner_write | fs::perms::group_write |
                                                      fs::perms::others_write, fs::perm_options::remove);
  // The order goes by the bytes of the whole path: '-' is 0x2D and '/' is 0x2F, so a-b comes
  // before a/b. A walk that lists each folder's contents right after the folder would give a, a/b,
  // a-b.
  std::vector<std::string> names{"a", "a-b", "a/b", "bin", "bin/tool", "data", "data/empty", "data/read-only.txt",
                                 "empty-folder"};
  if (PosixSystem) {
    // The owner's execute permission alone has to be enough for the flags 0x20 expected below.
    fs::permissions(At("depot/bin/tool"), fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("../a-b", At("depot/data/link"));
    // Index 7 lies between data/empty and data/read-only.txt, where "link" sorts.
    names.insert(names.begin() + 7, "data/link");
  }
  const Json summary = BuildJson(At("depot"), At("out.manifest"), {"--depot", "731"});
  // Only the build had to see the file read-only. manifest-verify runs after this, so it meets a
  // writable file and still has to succeed.
  fs::permissions(At("depot/data/read-only.txt"), fs::perms::owner_write, fs::perm_options::add);

  const LoadedManifest manifest = Load(At("out.manifest"));
  std::vector<std::string> stored;
  for (const auto& entry : manifest->payload.mappings()) stored.push_back(entry.filename());
  EXPECT_EQ(stored, names);
  const auto& tool = EntryNamed(*manifest, "bin/tool");
  EXPECT_EQ(tool.flags(), PosixSystem ? 0x20u : 0u);
  EXPECT_EQ(tool.size(), 1048577u);
  EXPECT_EQ(tool.sha_content(), Sha1Bytes(PatternBytes(1048577, 1)));
  // The hash is of the path under the depot, with '/' as separator, and not of the last name
  // alone.
  EXPECT_EQ(tool.sha_filename(), Sha1Bytes("bin/tool"));
  // 1048577 is one byte more than a 1048576-byte piece, so the file needs a second chunk of one
  // byte.
  EXPECT_EQ(tool.chunks_size(), 2);
  EXPECT_EQ(EntryNamed(*manifest, "data/read-only.txt").flags(), 0x08u);
  // An empty file has no chunk at all, yet its content hash is set: the SHA-1 of zero bytes.
  EXPECT_EQ(EntryNamed(*manifest, "data/empty").chunks_size(), 0);
  EXPECT_EQ(EntryNamed(*manifest, "data/empty").sha_content(), Sha1Bytes(""));
  for (const char* folder : {"a", "bin", "data", "empty-folder"}) {
    EXPECT_EQ(EntryNamed(*manifest, folder).flags(), FolderFlag) << folder;
    EXPECT_EQ(EntryNamed(*manifest, folder).size(), 0u);
    EXPECT_EQ(EntryNamed(*manifest, folder).chunks_size(), 0);
  }
  if (PosixSystem) {
    const auto& link = EntryNamed(*manifest, "data/link");
    EXPECT_EQ(link.linktarget(), "../a-b");
    EXPECT_EQ(link.flags(), 0u);
    EXPECT_EQ(link.size(), 0u);
  }
  const ContentManifestMetadata& metadata = manifest->metadata;
  EXPECT_EQ(metadata.depot_id(), 731u);
  EXPECT_EQ(metadata.creation_time(), 1000u);
  EXPECT_FALSE(metadata.filenames_encrypted());
  // The lengths of a/b, a-b, bin/tool and data/read-only.txt, 1048616 together. The empty file,
  // the folders and the link add nothing.
  const uint64_t bytes = 9 + 24 + 1048577 + 6;
  EXPECT_EQ(metadata.cb_disk_original(), bytes);
  // One chunk each for a/b, a-b and data/read-only.txt and two for bin/tool; no two are alike, so
  // total and distinct agree.
  EXPECT_EQ(metadata.unique_chunks(), 5u);
  EXPECT_EQ(metadata.crc_encrypted(), 0u);
  // The GID: the first 8 bytes of the payload body's SHA-1, little-endian.
  const std::string file = ReadFileBytes(At("out.manifest"));
  const ManifestLayout layout(reinterpret_cast<const uint8_t*>(file.data()));
  // Hashes the body alone, from PayloadBodyOffset for the length that the layout gives, without
  // the bytes in front of it.
  const std::string digest = Sha1Bytes(std::string_view(file).substr(PayloadBodyOffset, layout.payload_size));
  uint64_t gid = 0;
  // Goes from byte 7 down to byte 0, so byte 0 ends in the lowest place: a digest that begins 01
  // 02 with six zero bytes after it gives 0x0201.
  for (int i = 7; i >= 0; --i) gid = gid << 8 | static_cast<uint8_t>(digest[i]);
  EXPECT_EQ(metadata.gid_manifest(), gid);
  // Built without --key, so there is no signature to store.
  EXPECT_EQ(layout.signature_size, 0u);

  // An ordered_json object compares its members in order, so this fixes the order of the summary's
  // keys as well as their values. chunks_written is 0 because no store was given, and the GID is
  // text because a 64-bit number can exceed what many JSON readers hold exactly.
  const Json expected = {{"entries", names.size()},
                         {"files", 5},
                         {"folders", 4},
                         {"links", PosixSystem ? 1 : 0},
                         {"bytes", bytes},
                         {"chunks", 5},
                         {"unique_chunks", 5},
                         {"compressed_bytes", metadata.cb_disk_compressed()},
                         {"chunks_written", 0},
                         {"gid_manifest", std::to_string(gid)}};
  EXPECT_EQ(summary, expected);

  const RunResult dump = RunManifestDumpTool({At("out.manifest")});
  EXPECT_EQ(dump.exit_status, 0) << dump.out;
  // The dump leaves its text in a .log file beside the manifest.
  EXPECT_TRUE(PathExists(At("out.manifest.log")));
  const RunResult verify = RunBuiltProgram("manifest-verify", {At("out.manifest"), At("depot")});
  EXPECT_EQ(verify.exit_status, 0) << verify.out;
  EXPECT_EQ(verify.err, "");
}

TEST_F(ManifestBuildTest, FixedPiecesAroundOneMebibyte) {
  // One byte below, at and above the piece size: an exact multiple must not bring an empty last
  // chunk, and one byte more must bring a chunk of size 1.
  const struct {
    const char* name;
    size_t size;
    std::vector<uint32_t> chunks;
  } cases[] = {{"less", 1048575, {1048575}}, {"exact", 1048576, {1048576}}, {"more", 1048577, {1048576, 1}}};
  for (const auto& c : cases) Write(std::string("depot/") + c.name, PatternBytes(c.size, 2));
  BuildJson(At("depot"), At("out.manifest"));
  const LoadedManifest manifest = Load(At("out.manifest"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& entry = EntryNamed(*manifest, c.name);
    std::vector<uint32_t> sizes;
    for (const auto& chunk : entry.chunks()) sizes.push_back(chunk.cb_original());
    EXPECT_EQ(sizes, c.chunks);
    // Hashes only the first piece; for "more" that is the first 1048576 of 1048577 bytes, so a
    // chunk hash taken over the whole file would fail here.
    EXPECT_EQ(entry.chunks(0).sha(), Sha1Bytes(PatternBytes(c.size, 2).substr(0, c.chunks[0])));
  }
}

TEST_F(ManifestBuildTest, TheSameContentsGiveTheSameBytesOnAnyCpuCount) {
  Write("depot/large", PatternBytes(40 << 20, 3));
  // Sizes run from 0 bytes for small/0 to 4900 for small/49, so an empty file is among them.
  for (int i = 0; i < 50; ++i) Write(std::string("depot/small/").append(std::to_string(i)), PatternBytes(100 * i, i));
  for (const char* chunking : {"fixed", "content"}) {
    SCOPED_TRACE(chunking);
    // The file names are used again for the second chunking; each pass compares only manifests
    // that it has just written.
    BuildJson(At("depot"), At("first"), {"--chunking", chunking});
    BuildJson(At("depot"), At("second"), {"--chunking", chunking});
    const std::string first = ReadFileBytes(At("first"));
    EXPECT_EQ(ReadFileBytes(At("second")), first);
    if (!PosixSystem) continue;
    // One CPU, and SOURCE_DATE_EPOCH for the time.
    std::vector<NativePath> args;
    // env sets the variable and then starts taskset, which pins the build to CPU 0. Neither --time
    // nor --json is passed, so equal bytes also show that SOURCE_DATE_EPOCH=1000 has the effect of
    // --time 1000.
    for (const std::string& arg : {std::string("SOURCE_DATE_EPOCH=1000"), std::string("taskset"), std::string("-c"),
                                   std::string("0"), ProgramExecutable("manifest-build").string(),
                                   std::string("--chunking"), std::string(chunking), At("depot"), At("third")})
      args.push_back(Native(arg));
    const RunResult one = RunProgram("/usr/bin/env", args);
    EXPECT_EQ(one.exit_status, 0) << one.err;
    EXPECT_EQ(ReadFileBytes(At("third")), first);
  }
}

TEST_F(ManifestBuildTest, TheStoreHoldsEachDistinctChunkOnceAsItsFrame) {
  // x and y are the same 3000 bytes and share one chunk, while z is cut into five pieces of 1 MiB:
  // 7 chunks listed, 6 distinct, 6 written.
  Write("depot/x", PatternBytes(3000, 4));
  Write("depot/y", PatternBytes(3000, 4));
  Write("depot/z", PatternBytes(5 << 20, 5));
  const Json first = BuildJson(At("depot"), At("out"), {"--store", At("store")});
  EXPECT_EQ(first["chunks"], 7);
  EXPECT_EQ(first["unique_chunks"], 6);
  EXPECT_EQ(first["chunks_written"], 6);
  const std::map<std::string, size_t> frames = ExpectWholeStore(At("store"));
  EXPECT_EQ(frames.size(), 6u);
  const LoadedManifest manifest = Load(At("out"));
  uint64_t compressed = 0;
  // Each distinct frame counts once here, although the chunk of x and y is listed twice in the
  // manifest.
  for (const auto& [hex, size] : frames) compressed += size;
  EXPECT_EQ(manifest->metadata.cb_disk_compressed(), compressed);
  for (const auto& entry : manifest->payload.mappings())
    for (const auto& chunk : entry.chunks()) EXPECT_EQ(chunk.cb_compressed(), frames.at(HexText(chunk.sha())));
  const std::string bytes = ReadFileBytes(At("out"));
  // A second build writes nothing, and gives the same manifest as a build without the store.
  const RunResult again = Build({"--time", "1000", "--store", At("store"), At("depot"), At("again")});
  EXPECT_EQ(again.exit_status, 0);
  // The total is 2 * 3000 + 5 * 1048576 = 5248880 bytes. Without --json the summary is this one
  // line of text.
  EXPECT_EQ(again.out, StandardOutputText("3 entries (3 files, 0 folders, 0 links): 5248880 bytes (5.0 MiB) in 7 "
                                          "chunks, 6 distinct, " +
                                          std::to_string(compressed) + " bytes (5.0 MiB) compressed; 0 chunks written "
                                          "to the store\n"));
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(ReadFileBytes(At("again")), bytes);
  BuildJson(At("depot"), At("without"));
  // Equal bytes mean that the compressed lengths in the manifest are the same whether or not
  // frames are stored.
  EXPECT_EQ(ReadFileBytes(At("without")), bytes);
  // The frames are as the first build left them, names and lengths alike.
  EXPECT_EQ(ExpectWholeStore(At("store")), frames);
}

TEST_F(ManifestBuildTest, TwoBuildsAtOnceShareOneStore) {
  for (const char* release : {"one", "two"}) {
    for (int i = 0; i < 8; ++i) Write(std::string(release) + "/shared" + std::to_string(i), PatternBytes(3 << 20, i));
    // The seed is the release's first letter, 'o' or 't'. Both differ from the seeds 0 to 7 of the
    // shared files and from each other, so the two own files have no chunk in common with
    // anything.
    Write(std::string(release) + "/own", PatternBytes(2 << 20, release[0]));
  }
  // Sized before the tasks start, so each task writes its own element and no lock is needed.
  std::vector<Json> summaries(2);
  const char* const releases[] = {"one", "two"};
  const std::vector<std::exception_ptr> errors = ParallelForEach(2, 2, [&](size_t i) {
    const RunResult run = Build({"--json", "--store", At("store"), At(releases[i]), At(std::string(releases[i]) + ".m")});
    // Throws so that the failure comes back in the vector of errors, which the test's own thread
    // then checks.
    if (run.exit_status != 0) throw std::runtime_error(run.err);
    summaries[i] = Json::parse(run.out);
  });
  for (const std::exception_ptr& error : errors) ASSERT_FALSE(error);
  // Each distinct chunk is written once, by one of the two.
  const std::map<std::string, size_t> frames = ExpectWholeStore(At("store"));
  // Eight shared files of three 1 MiB pieces and two own files of two pieces: 24 + 4 = 28.
  EXPECT_EQ(frames.size(), 8u * 3 + 2 * 2);
  // The sum tells whether a shared chunk was claimed by both builds: had both counted one as
  // written, it would exceed the 28 files.
  EXPECT_EQ(summaries[0]["chunks_written"].get<uint64_t>() + summaries[1]["chunks_written"].get<uint64_t>(),
            frames.size());
  for (const char* release : releases) {
    const RunResult verify = RunBuiltProgram("manifest-verify", {At(std::string(release) + ".m"), At(release)});
    EXPECT_EQ(verify.exit_status, 0) << verify.out;
  }
}

TEST_F(ManifestBuildTest, AKilledBuildLeavesOutputAndStoreWhole) {
  Write("small/file", "old\n");
  BuildJson(At("small"), At("out"));
  // The output before any killed run. Finding exactly these bytes again shows that an interrupted
  // build did not touch the old manifest.
  const std::string old = ReadFileBytes(At("out"));
  for (int i = 0; i < 12; ++i) Write("depot/" + std::to_string(i), PatternBytes(4 << 20, i));
  const std::vector<NativePath> args{Native("--store"), Native(At("store")), Native("--chunking"), Native("content"),
                                     Native(At("depot")), Native(At("out"))};
  // The delays grow, so the kills fall at different stages of the build, from its start to perhaps
  // after its end.
  for (const int milliseconds : {5, 30, 80, 200}) {
    SCOPED_TRACE(milliseconds);
    const bool killed = RunProgramKilledAfter(ProgramExecutable("manifest-build"), args, milliseconds * 1000L);
    const std::string now = ReadFileBytes(At("out"));
    // A kill can also arrive after the new manifest took its place. The output then differs from
    // `old` and is checked below like that of a finished run.
    if (killed && now == old) {
      // A very early kill may come before the store exists, and listing a missing folder throws.
      if (PathExists(At("store"))) ExpectWholeStore(At("store"));
      continue;
    }
    // It finished first: the new manifest is whole.
    EXPECT_NO_THROW(Load(At("out")));
    // The output no longer equals `old`, so another round could not tell an untouched manifest
    // from a replaced one.
    break;
  }
  // The next run completes what the killed ones began.
  BuildJson(At("depot"), At("out"), {"--store", At("store"), "--chunking", "content"});
  // Equality in both directions: no chunk is missing, and the killed runs left none that the
  // finished manifest does not list. Their staged files are not counted.
  EXPECT_EQ(ExpectWholeStore(At("store")).size(), Load(At("out"))->metadata.unique_chunks());
  const RunResult verify = RunBuiltProgram("manifest-verify", {At("out"), At("depot")});
  EXPECT_EQ(verify.exit_status, 0) << verify.out;
}

TEST_F(ManifestBuildTest, ContentCutsStayPutAfterBytesInsertedFarBefore) {
  const std::string original = PatternBytes(4 << 20, 6);
  // Well inside the first fixed piece of 1 MiB, so in fixed mode the later pieces all begin after
  // the insertion.
  const size_t inserted_at = 100000;
  std::string changed = original;
  changed.insert(inserted_at, PatternBytes(100, 99));
  Write("v1/file", original);
  Write("v2/file", changed);
  for (const char* chunking : {"content", "fixed"}) {
    SCOPED_TRACE(chunking);
    BuildJson(At("v1"), At("v1.m"), {"--chunking", chunking});
    BuildJson(At("v2"), At("v2.m"), {"--chunking", chunking});
    const std::vector<ChunkRow> before = ChunksOf(EntryNamed(*Load(At("v1.m")), "file"));
    std::vector<ChunkRow> after = ChunksOf(EntryNamed(*Load(At("v2.m")), "file"));
    // The chunks of v1 from the first cut that follows the insertion on.
    auto first_cut = std::find_if(before.begin(), before.end(), [&](const ChunkRow& row) { return row.offset > inserted_at; });
    std::vector<ChunkRow> moved;
    // Starts one chunk past `first_cut`, which leaves the cuts a chunk in which to fall back into
    // step. Each row is expected exactly 100 bytes later with the same size and hash: offset
    // 200000 would become 200100.
    for (auto row = first_cut + 1; row < before.end(); ++row) moved.push_back({row->offset + 100, row->size, row->sha});
    // all_of is true for an empty list, so the check of moved.size() below is what keeps the
    // result from being true for want of rows.
    const bool all_kept = std::all_of(moved.begin(), moved.end(), [&](const ChunkRow& row) {
      return std::find(after.begin(), after.end(), row) != after.end();
    });
    if (std::string(chunking) == "content") {
      EXPECT_GT(moved.size(), 40u);
      EXPECT_TRUE(all_kept);
    } else {
      // The old pieces at 2097152 and 3145728 are looked for at 2097252 and 3145828, but fixed
      // pieces begin at multiples of 1048576, so neither is found.
      EXPECT_FALSE(all_kept);  // every later fixed piece moves
    }
  }
}

TEST_F(ManifestBuildTest, EachRefusalNamesThePathAndWritesNothing) {
  Write("depot/file", "contents\n");
  Write("plain", "a file\n");
  // `error` is the whole expected error stream, compared for equality, so a second line or another
  // exception type fails the case.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string error;
  };
  // A vector and not an array, because the POSIX cases are added below. "store inside" gives the
  // depot itself as the store: the folder counts as being inside itself.
  std::vector<Case> cases = {
      {"no folder", {At("missing"), At("out")},
       "[std::system_error:system:" + std::to_string(Codes.missing_folder) + "]: " + At("missing") + ": " +
           SystemText(Codes.missing_folder) + "\n"},
      {"output inside", {At("depot"), At("depot/sub/out")},
       "[std::runtime_error]: " + At("depot/sub/out") + ": " + InsideFolderMessage + "\n"},
      {"store inside", {"--store", At("depot"), At("depot"), At("out")},
       "[std::runtime_error]: " + At("depot") + ": " + InsideFolderMessage + "\n"},
      {"output inside the store", {"--store", At("store"), At("depot"), At("store/ab/out")},
       "[std::runtime_error]: " + At("store/ab/out") + ": " + InsideStoreMessage + "\n"},
      {"not PEM", {"--key", At("plain"), At("depot"), At("out")},
       "[std::runtime_error]: " + At("plain") + ": not a PEM RSA private key\n"},
  };
  if (PosixSystem) {
    cases.push_back({"a file as folder", {At("plain"), At("out")},
                     "[std::system_error:system:" + std::to_string(ENOTDIR) + "]: " + At("plain") + ": " +
                         SystemText(ENOTDIR) + "\n"});
    // The last three names show how device names are matched: in upper, lower or mixed case, and
    // with whatever follows the first dot ignored, so Com1.tar.gz is refused like CON.
    const struct {
      const char* name;
      std::string shown;  // as the error line shows it
      bool quoted;        // the whole path in double quotes, as a name that needs escapes
      const char* reason;
    } names[] = {{"back\\slash", "back\\slash", false, NameCharacterMessage},
                 {"co:lon", "co:lon", false, NameCharacterMessage},
                 {"line\nfeed", "line\\nfeed", true, NameCharacterMessage},
                 {"bad\xff", "bad\\xff", true, NameNotUtf8Message},
                 {"CON", "CON", false, NameDeviceMessage},
                 {"nul.txt", "nul.txt", false, NameDeviceMessage},
                 {"Com1.tar.gz", "Com1.tar.gz", false, NameDeviceMessage}};
    for (const auto& name : names) {
      // The pointer difference is the index in the table, so each bad name gets a folder of its
      // own, nul.txt for example names/5. In one shared folder the error could name only one of
      // them.
      const std::string folder = At("names/" + std::to_string(&name - names));
      // Write joins its argument to the test's folder, so that prefix and the slash after it are
      // cut off here.
      Write(folder.substr(dir_.path.size() + 1) + "/sub/" + name.name, "");
      cases.push_back({name.name, {folder, At("out")},
                       "[std::runtime_error]: " + std::string(name.quoted ? "\"" : "") + folder + "/sub/" +
                           name.shown + (name.quoted ? "\"" : "") + ": " + name.reason + "\n"});
    }
    fs::create_directories(At("fifo"));
    ASSERT_EQ(system(("mkfifo " + At("fifo/pipe")).c_str()), 0);
    cases.push_back({"fifo", {At("fifo"), At("out")},
                     "[std::runtime_error]: " + At("fifo/pipe") + ": " + NotFileFolderOrLinkMessage + "\n"});
    Write("locked/secret", "no\n");
    // With no permissions left the folder can still be listed, but the file cannot be opened, so
    // the refusal has to come from reading it.
    fs::permissions(At("locked/secret"), fs::perms::none);
    if (!std::ifstream(At("locked/secret")))  // the tests may run as root, who reads anything
      cases.push_back({"unreadable", {At("locked"), At("out")},
                       "[std::system_error:system:" + std::to_string(EACCES) + "]: " + At("locked/secret") + ": " +
                           SystemText(EACCES) + "\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    // Each case runs with a store, so the last check below can show that a refused build does not
    // even create it.
    args.insert(args.begin(), {"--store", At("store")});
    // A case that brings its own --store loses the two arguments just added, so that the option is
    // given once.
    if (c.args[0] == "--store") args.erase(args.begin(), args.begin() + 2);
    const RunResult run = Build(args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, StandardOutputText(c.error));  // a text-mode stream, as standard output
    EXPECT_FALSE(PathExists(At("out")));
    // The folder that the "output inside" case would have needed for its manifest must not have
    // been made either.
    EXPECT_FALSE(PathExists(At("depot/sub")));
    EXPECT_FALSE(PathExists(At("store")));
  }
}

TEST_F(ManifestBuildTest, BadUsageIsStatus2WithAMessage) {
  fs::create_directories(At("depot"));
  // The numbers sit at the edges: 4294967296 is 2^32, one more than 32 bits hold, and levels 0 and
  // 20 lie next to 1 and 19, which another test uses. 2K and 128M are the next powers of two
  // beyond 4K and 64M, which are accepted at the end of this test.
  const std::vector<std::vector<std::string>> cases = {
      {"--chunk-size", "3K"},   {"--chunk-size", "5000"},     {"--chunk-size", "128M"},
      {"--chunk-size", "2K"},   {"--chunk-size", "64k"},      {"--chunk-size", "0"},
      {"--chunking", "rolling"}, {"--time", "4294967296"},    {"--time", "soon"},
      {"--depot", "4294967296"}, {"--bogus"},                 {"--gid", "x"},
      {"--level", "0"},          {"--level", "20"},           {"--level", "fast"},
      {"--exclude", ""},         {"--exclude", "/abs"}};
  for (const auto& options : cases) {
    // --bogus stands without a value, hence the check before options[1] is read.
    SCOPED_TRACE(options[0] + " " + (options.size() > 1 ? options[1] : ""));
    std::vector<std::string> args = options;
    args.insert(args.end(), {At("depot"), At("out")});
    const RunResult run = Build(args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
    EXPECT_FALSE(PathExists(At("out")));
  }
  // One positional argument, a folder without an output, is bad usage as well.
  EXPECT_EQ(Build({At("depot")}).exit_status, 2);
  if (PosixSystem) {
    const RunResult epoch = RunProgram("/usr/bin/env", {Native("SOURCE_DATE_EPOCH=soon"),
                                                        Native(ProgramExecutable("manifest-build").string()),
                                                        Native(At("depot")), Native(At("out"))});
    EXPECT_EQ(epoch.exit_status, 2);
    EXPECT_EQ(epoch.out, "");
    EXPECT_EQ(epoch.err, "[std::invalid_argument]: SOURCE_DATE_EPOCH is not a number of seconds from 0 to 4294967295: soon\n");
    EXPECT_FALSE(PathExists(At("out")));
  }
  // Sizes as the man page spells them.
  for (const char* size : {"4K", "4096", "64M", "1M"}) {
    // These builds write At("out"), so they have to come after the checks that no refused run made
    // it. The depot is an empty folder, which is a valid input.
    const RunResult run = Build({"--chunk-size", size, "--chunking", "content", At("depot"), At("out")});
    EXPECT_EQ(run.exit_status, 0) << size << run.err;
  }
}

TEST_F(ManifestBuildTest, SignedWithAPemKeyInEitherFormThatManifestDumpChecks) {
  Write("depot/file", PatternBytes(5000, 8));
  const struct {
    const char* form;
    std::string pem;
  } keys[] = {{"PKCS #8", Pem(SamplePrivateKey(), "PRIVATE KEY")}, {"PKCS #1", Pem(SamplePkcs1Der(), "RSA PRIVATE KEY")}};
  std::string first;
  for (const auto& key : keys) {
    SCOPED_TRACE(key.form);
    // Overwrites the key of the pass before, so both forms are read from the same path.
    Write("key.pem", key.pem);
    BuildJson(At("depot"), At("signed"), {"--key", At("key.pem")});
    const std::string file = ReadFileBytes(At("signed"));
    const ManifestLayout layout(reinterpret_cast<const uint8_t*>(file.data()));
    ContentManifestSignature signature;
    // ASSERT, because a signature that does not parse leaves nothing to verify below.
    ASSERT_TRUE(signature.ParseFromArray(file.data() + layout.signature_body_offset(),
                                         static_cast<int>(layout.signature_size)));
    const std::string public_key = SamplePublicKey();
    // Checks the signature with the public key straight over the first signed_size() bytes of the
    // file, independently of manifest-dump.
    EXPECT_TRUE(VerifyRsaSha1Signature(
        {reinterpret_cast<const uint8_t*>(public_key.data()), public_key.size()},
        reinterpret_cast<const uint8_t*>(file.data()), layout.signed_size(),
        reinterpret_cast<const uint8_t*>(signature.signature().data()), signature.signature().size()));
    // The first pass only records the file; the comparison has its effect in the second. It can
    // hold because the signature has no random part.
    if (first.empty()) first = file;
    EXPECT_EQ(file, first);  // the same key in either form signs alike
  }
  // May end the test here; the checks above do not depend on it and have run by then.
  SKIP_UNLESS_SAMPLE_KEY();
  const RunResult dump = RunManifestDumpTool({At("signed")});
  EXPECT_EQ(dump.exit_status, 0) << dump.out;
  EXPECT_NE(ReadFileBytes(At("signed.log")).find("Manifest RSA signature: present"), std::string::npos);
  // A changed byte of the signed part no longer verifies.
  std::string damaged = first;
  // Flips the lowest bit of the payload's fourth byte. The file keeps its length, so sizes and
  // offsets still fit.
  damaged[PayloadBodyOffset + 3] ^= 1;
  WriteFileBytes(At("damaged"), damaged);
  EXPECT_NE(RunManifestDumpTool({At("damaged")}).exit_status, 0);
}

TEST_F(ManifestBuildTest, DiffOfTwoReleasesGivesTheUpdatesCost) {
  std::string app = PatternBytes(3 << 20, 9);
  Write("v1/app.bin", app);
  Write("v1/readme", "version 1\n");
  // Ten bytes replace ten at offset 1 MiB, the start of the second piece. The length stays the
  // same, so the first and third pieces keep their hashes.
  app.replace(1 << 20, 10, "0123456789");  // the second piece changes
  Write("v2/app.bin", app);
  Write("v2/readme", "version 1\n");
  Write("v2/new.txt", "new in 2\n");
  BuildJson(At("v1"), At("v1.m"));
  BuildJson(At("v2"), At("v2.m"));
  const RunResult diff = RunBuiltProgram("manifest-diff", {"--json", At("v1.m"), At("v2.m")});
  // Status 1 reports that the manifests differ; it is not a failure of the tool.
  EXPECT_EQ(diff.exit_status, 1) << diff.err;
  const Json result = Json::parse(diff.out);
  const LoadedManifest v2 = Load(At("v2.m"));
  // What an update has to fetch: the changed second piece of app.bin, at index 1, and the single
  // chunk of new.txt.
  const uint64_t compressed = EntryNamed(*v2, "app.bin").chunks(1).cb_compressed() +
                              EntryNamed(*v2, "new.txt").chunks(0).cb_compressed();
  EXPECT_EQ(result["chunks"]["fetch"], 2);
  // One piece of 1048576 bytes and the 9 bytes of "new in 2\n".
  EXPECT_EQ(result["chunks"]["fetch_bytes"], (1 << 20) + 9);
  EXPECT_EQ(result["chunks"]["fetch_bytes_compressed"], compressed);
  // The first and third pieces of app.bin and the chunk of readme.
  EXPECT_EQ(result["chunks"]["reused"], 3);
}

// One folder, a table of patterns: each leaves out the names it matches and what lies under
// a folder it matches, and nothing else; the same folder and patterns give the same bytes.
TEST_F(ManifestBuildTest, ExcludePatternsLeaveOutWhatTheyMatch) {
  // Each file holds its own path as contents, so no two files share a chunk.
  for (const char* file : {"a.log", "keep.txt", "build/out.o", "build/sub/deep.o", "docs/readme", "src/main.c",
                           "src/main.log", "src/build", "src/gen/x.c"})
    Write(std::string("depot/") + file, file);
  // Items that no manifest may hold, always left out below.
  std::vector<std::string> always{"CON", "bad?name", "pipe/"};
  if (PosixSystem) {
    Write("depot/CON", "a device's name on Windows\n");
    Write("depot/bad\x01name", "a control character\n");
    fs::create_directories(At("depot/pipe"));
    ASSERT_EQ(system(("mkfifo " + At("depot/pipe/fifo")).c_str()), 0);
  }
  // In stored order, since the expected list below is filtered from it without sorting.
  const std::vector<std::string> all{"a.log",       "build",      "build/out.o", "build/sub", "build/sub/deep.o",
                                     "docs",        "docs/readme", "keep.txt",   "src",       "src/build",
                                     "src/gen",     "src/gen/x.c", "src/main.c", "src/main.log"};
  const struct {
    std::vector<std::string> patterns;
    std::vector<std::string> left_out;
  } cases[] = {
      {{}, {}},
      {{"*.log"}, {"a.log"}},  // the whole name: a.log alone
      {{"**/*.log"}, {"a.log", "src/main.log"}},
      {{"**.log"}, {"a.log", "src/main.log"}},
      {{"build/"}, {"build", "build/out.o", "build/sub", "build/sub/deep.o"}},
      {{"**/build/"}, {"build", "build/out.o", "build/sub", "build/sub/deep.o"}},  // src/build is a file
      {{"**/build"}, {"build", "build/out.o", "build/sub", "build/sub/deep.o", "src/build"}},
      {{"build/**"}, {"build/out.o", "build/sub", "build/sub/deep.o"}},
      {{"src/*"}, {"src/build", "src/gen", "src/gen/x.c", "src/main.c", "src/main.log"}},
      {{"src/**/*.c"}, {"src/gen/x.c", "src/main.c"}},
      {{"src/gen/x.?", "?eep.txt", "docs"}, {"docs", "docs/readme", "keep.txt", "src/gen/x.c"}},
      {{"*/*.*"}, {"build/out.o", "src/main.c", "src/main.log"}},
      {{"*"}, all},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& pattern : c.patterns) trace += pattern + " ";
    SCOPED_TRACE(trace);
    std::vector<std::string> args, reversed;
    for (const std::string& pattern : c.patterns) args.insert(args.end(), {"--exclude", pattern});
    for (const std::string& pattern : always) args.insert(args.end(), {"--exclude", pattern});
    // Steps back two at a time so that each --exclude stays with its pattern: --exclude A
    // --exclude B becomes --exclude B --exclude A. The size is even, so `i` ends at exactly 0.
    for (size_t i = args.size(); i > 0; i -= 2) reversed.insert(reversed.end(), {args[i - 2], args[i - 1]});
    BuildJson(At("depot"), At("out"), args);
    std::vector<std::string> expected;
    for (const std::string& name : all)
      if (std::find(c.left_out.begin(), c.left_out.end(), name) == c.left_out.end()) expected.push_back(name);
    std::vector<std::string> stored;
    const LoadedManifest built = Load(At("out"));
    for (const auto& entry : built->payload.mappings()) stored.push_back(entry.filename());
    EXPECT_EQ(stored, expected);
    BuildJson(At("depot"), At("again"), reversed);
    // The order in which the patterns are given must not change a single byte.
    EXPECT_EQ(ReadFileBytes(At("again")), ReadFileBytes(At("out")));
  }
}

// A subfolder swapped for a link to a folder outside, and back, again and again while builds
// run: each build either refuses, naming what changed, or lists the link as a link; no name
// and no byte from outside ever reaches the manifest or the store.
TEST_F(ManifestBuildTest, AFolderSwappedForALinkDuringTheWalkBringsNothingFromOutside) {
  if (!PosixSystem) GTEST_SKIP() << "needs POSIX symbolic links";
  for (int i = 0; i < 400; ++i) {
    // The same 400 names exist inside and outside with different contents. A file opened through
    // the swapped path would therefore be found, and only its hash would give it away.
    Write("depot/sub/f" + std::to_string(i), "inside " + std::to_string(i) + "\n");
    Write("secret/f" + std::to_string(i), "secret " + std::to_string(i) + "\n");
  }
  // A name without a counterpart inside; it could reach a manifest only if the outside folder
  // itself were listed.
  Write("secret/only-outside", "secret\n");
  for (int i = 0; i < 100; ++i) Write("depot/pad" + std::to_string(i) + "/file", "padding\n");
  std::vector<std::string> secret_shas;
  for (const auto& item : fs::directory_iterator(At("secret"))) secret_shas.push_back(HexText(Sha1Bytes(ReadFileBytes(item.path()))));
  // Atomic because one task sets it while the other polls it.
  std::atomic<bool> done{false};
  // Plain integers suffice: only the building task changes them, and they are read after both
  // tasks have ended.
  int refused = 0, built = 0;
  const std::vector<std::exception_ptr> errors = ParallelForEach(2, 2, [&](size_t task) {
    if (task == 1) {
      // Swaps until the builds are done, holding each state for a while at times.
      for (int round = 0; !done.load(); ++round) {
        // Between this rename and the creation of the link, `sub` does not exist at all, which is
        // the third state that a build can meet.
        fs::rename(At("depot/sub"), At("depot/real"));
        // The target is resolved from the link's own folder, depot, so ../secret is the folder
        // beside it.
        fs::create_directory_symlink("../secret", At("depot/sub"));
        // Holds the link for 20 ms in every third round and for 0.1 ms in the others, so that a
        // build can meet both a lasting link and a quick change.
        std::this_thread::sleep_for(std::chrono::microseconds(round % 3 == 0 ? 20000 : 100));
        fs::remove(At("depot/sub"));
        // Each round ends with the real folder back in place, so the depot is whole whenever the
        // loop stops.
        fs::rename(At("depot/real"), At("depot/sub"));
        std::this_thread::sleep_for(std::chrono::microseconds(round % 5 == 0 ? 20000 : 100));
      }
      return;
    }
    for (int run = 0; run < 12; ++run) {
      const RunResult result = Build({"--store", At("store"), "--time", "1", At("depot"), At("out")});
      if (result.exit_status != 0) {
        // A refusal: the file changed while it was read, or the walk met the link, or the
        // moment when `sub` was neither the folder nor the link. Anything else is a fault.
        ++refused;
        // A proper refusal is status 2 and exactly one line, so the first line feed must be the
        // last character. The test for an empty text comes first because size() - 1 would wrap
        // around.
        if (result.exit_status != 2 || result.err.empty() || result.err.find('\n') != result.err.size() - 1) {
          // Has to be set before the throw; otherwise the swapping task would loop on and the
          // parallel call would not return.
          done = true;
          throw std::runtime_error(std::to_string(result.exit_status) + ": " + result.err);
        }
        continue;
      }
      ++built;
      const LoadedManifest manifest = Load(At("out"));
      for (const auto& entry : manifest->payload.mappings()) {
        EXPECT_EQ(entry.filename().find("only-outside"), std::string::npos);
        EXPECT_EQ(std::find(secret_shas.begin(), secret_shas.end(), HexText(entry.sha_content())), secret_shas.end())
            << entry.filename();
      }
    }
    done = true;
  });
  for (const std::exception_ptr& error : errors)
    if (error) {
      try {
        // Rethrown only to get at the message, which is reported as a failure without ending the
        // test, so the store is still examined.
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  // The secret files are a few bytes long, so each would be a single chunk named by the SHA-1 of
  // the whole file. That is why chunk names can be compared with the file hashes.
  for (const auto& [hex, size] : ExpectWholeStore(At("store")))
    EXPECT_EQ(std::find(secret_shas.begin(), secret_shas.end(), hex), secret_shas.end());
  EXPECT_EQ(built + refused, 12);
}

// Files larger than one task reads whole are read twice (for their chunks, and for the whole
// file's SHA-1), and content-defined cuts read every file once more: the progress line counts
// each byte once, of the folder's bytes, and shows no time left in the first second.
TEST_F(ManifestBuildTest, ProgressCountsEachByteOnce) {
  if (!PosixSystem) GTEST_SKIP() << "needs a POSIX pseudo-terminal";
  for (const char* name : {"one", "two"}) {
    Write(std::string("depot/") + name, "");
    // Two files of 512 MiB make the 1.0 GiB expected in the progress line, and being sparse they
    // need hardly any disk space.
    fs::resize_file(At(std::string("depot/") + name), uint64_t{512} << 20);  // sparse: zero bytes
  }
  for (const char* chunking : {"fixed", "content"}) {
    SCOPED_TRACE(chunking);
    const RunResult run = RunOnTerminal("manifest-build", {"--chunking", chunking, At("depot"), At("out")}, 200, 0);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::vector<std::string> drawings;
    // The line is redrawn after a carriage return, so each part between two of them is one
    // drawing. In "a\rb" the parts are "a" and "b"; the last one ends at the end of the text, and
    // `at` then passes the size and stops the loop.
    for (size_t at = 0, next; at < run.err.size(); at = next + 1) {
      next = run.err.find('\r', at);
      if (next == std::string::npos) next = run.err.size();
      std::string drawing = run.err.substr(at, next - at);
      // Takes off the blanks at the end. For a part of blanks only, find_last_not_of gives npos,
      // and npos + 1 is 0, so the whole part is erased and then skipped.
      drawing.erase(drawing.find_last_not_of(' ') + 1);
      if (!drawing.empty()) drawings.push_back(drawing);
    }
    ASSERT_FALSE(drawings.empty()) << run.err;
    EXPECT_EQ(drawings.front().find(" left"), std::string::npos) << drawings.front();
    for (const std::string& drawing : drawings) {
      // The total has to stay at 1.0 GiB in each drawing; counting the second read would show 2.0
      // GiB.
      const bool read = drawing.find(" of 1.0 GiB read") != std::string::npos;
      const bool scanned = drawing.find(" of 1.0 GiB scanned for cuts") != std::string::npos;
      // The scan for cuts may appear only with content-defined chunking; fixed pieces need no such
      // pass.
      EXPECT_TRUE(read || (scanned && std::string(chunking) == "content")) << drawing;
    }
  }
}

// --level chooses zstd's level of the frames: the default is 3; the manifest records each
// frame's length, whatever the level.
TEST_F(ManifestBuildTest, TheLevelChoosesTheFramesCompression) {
  std::string text;
  // The number repeats after 977 lines, so the text has long-range repeats that a higher level can
  // use better.
  for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(i % 977) + " of a text that compresses\n";
  Write("depot/text", text);
  std::map<std::string, uint64_t> compressed;
  // The empty string stands for no --level option and uses the plain names "store" and "out".
  for (const char* level : {"", "1", "3", "19"}) {
    SCOPED_TRACE(level);
    // A store for each level: chunks are named by their uncompressed contents, so in a shared
    // store the frames of the first level would be found present and kept.
    std::vector<std::string> options{"--store", At(std::string("store") + level)};
    if (*level != '\0') options.insert(options.end(), {"--level", level});
    const Json summary = BuildJson(At("depot"), At(std::string("out") + level), options);
    compressed[level] = summary["compressed_bytes"];
    uint64_t frames = 0;
    for (const auto& [hex, size] : ExpectWholeStore(At(std::string("store") + level))) frames += size;
    // The summary's figure must match the frames on disk at each level, not only at the default.
    EXPECT_EQ(frames, compressed[level]);
  }
  // Whole manifests are compared, so the default has to equal level 3 in each recorded frame
  // length.
  EXPECT_EQ(ReadFileBytes(At("out")), ReadFileBytes(At("out3")));
  // Strictly smaller at each step, which shows that the option reaches the compressor and is not
  // merely accepted.
  EXPECT_GT(compressed["1"], compressed["3"]);
  EXPECT_GT(compressed["3"], compressed["19"]);
}

}  // namespace
