// Runs the built manifest-store on stores that manifest-build writes here and that the tests
// then damage, and checks all that a user sees: the exit status, both output streams, and
// every file of the store afterwards. The race of prunes beside builds runs here too.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "load/load_manifest.h"
#include "support/build_locations.h"
#include "support/depot_builder.h"
#include "support/files.h"
#include "support/manifest_builder.h"
#include "support/native_names.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"
#include "text/utf8.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Every item of a store, '/' separators: a file's bytes, "-> TARGET" for a link, "<other>"
// for anything else that is not a folder.
std::map<std::string, std::string> StoreItems(const std::string& store) {
  std::map<std::string, std::string> items;
  for (auto it = fs::recursive_directory_iterator(store); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(store).generic_string();
    if (it->is_symlink())
      items[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      items[name] = fs::status(it->path()).permissions() == fs::perms::none ? "<locked>" : ReadFileBytes(it->path());
    else if (!it->is_directory())
      items[name] = "<other>";
  }
  return items;
}

std::string Compress(const std::string& bytes) {
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  const size_t size = ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 1);
  frame.resize(size);
  return frame;
}

// A chunk as a manifest lists it: its store name and its bytes.
struct Chunk {
  std::string name;  // HH/HEX
  std::string bytes;
};

class ManifestStoreTest : public testing::Test {
 protected:
  std::string At(const std::string& name) const { return dir_.File(name); }
  std::string store() const { return At("store"); }

  void Write(const std::string& name, const std::string& contents) {
    fs::create_directories(fs::path(At(name)).parent_path());
    WriteFileBytes(At(name), contents);
  }

  // Builds `folder` into the store as the manifest `manifest`, chunks of 4 KiB.
  void Build(const std::string& folder, const std::string& manifest) {
    const RunResult run = RunBuiltProgram(
        "manifest-build", {"--no-progress", "--time", "0", "--chunk-size", "4K", "--store", store(), At(folder), At(manifest)});
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }

  // The chunks of the file `file` of `manifest` in stored order, with their bytes from `contents`.
  std::vector<Chunk> ChunksOf(const std::string& manifest, const std::string& file, const std::string& contents) {
    const LoadedManifest loaded = LoadManifest(Native(At(manifest)).c_str());
    std::vector<Chunk> chunks;
    for (const auto& entry : loaded->payload.mappings())
      if (entry.filename() == file)
        for (const auto& chunk : entry.chunks()) {
          const std::string hex = HexText(chunk.sha());
          chunks.push_back({hex.substr(0, 2) + "/" + hex, contents.substr(chunk.offset(), chunk.cb_original())});
        }
    return chunks;
  }

  RunResult Store(const std::vector<std::string>& args) { return RunBuiltProgram("manifest-store", args); }

  void SetAge(const std::string& path, std::chrono::seconds age) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  }

  TempDir dir_;
};

TEST_F(ManifestStoreTest, CheckReportsEachKindOfFileAndEachListedChunkNotThereIntact) {
  const std::string a = PatternBytes(4 * 4096, 1), b = PatternBytes(3000, 2), c = PatternBytes(5000, 3);
  Write("release/a.bin", a);
  Write("release/b.txt", b);
  Write("release/c.dat", c);
  Build("release", "m");
  const std::vector<Chunk> chunks = ChunksOf("m", "a.bin", a);
  const Chunk gone = ChunksOf("m", "b.txt", b)[0], locked = ChunksOf("m", "c.dat", c)[1];
  auto path = [&](const std::string& name) { return store() + "/" + name; };
  auto hex = [](const Chunk& chunk) { return chunk.name.substr(3); };
  const std::string good = Compress(chunks[0].bytes);
  // What each damaged or odd file is, and the line check prints for it.
  struct Case {
    std::string name;
    std::string line;  // after "NAME: "
    bool listed;       // a chunk of the manifest, so that --manifest adds a missing line
  };
  std::vector<Case> cases = {
      {chunks[1].name, "damaged: not one zstd frame", true},
      {chunks[2].name, "damaged: not one zstd frame", true},
      {chunks[3].name, "damaged: its content has another SHA-1", true},
  };
  WriteFileBytes(path(chunks[1].name), Compress(chunks[1].bytes).substr(0, 40));  // a truncated frame
  WriteFileBytes(path(chunks[2].name),                                          // the chunk in two frames
                 Compress(chunks[2].bytes.substr(0, 100)) + Compress(chunks[2].bytes.substr(100)));
  WriteFileBytes(path(chunks[3].name), good);  // another chunk's bytes
  fs::remove(path(gone.name));
  const std::string elsewhere = hex(chunks[0]).substr(0, 2) == "00" ? "01" : "00";
  fs::create_directories(path(elsewhere));
  WriteFileBytes(path(elsewhere + "/" + hex(chunks[0])), good);
  cases.push_back({elsewhere + "/" + hex(chunks[0]), "misplaced: belongs in " + hex(chunks[0]).substr(0, 2) + "/", false});
  WriteFileBytes(path(elsewhere + "/notes.txt"), "mine\n");
  cases.push_back({elsewhere + "/notes.txt", "stray", false});
  WriteFileBytes(path("README"), "a store\n");
  cases.push_back({"README", "stray", false});
  const std::string staged = chunks[0].name + ".tmp-999-7";
  WriteFileBytes(path(staged), good.substr(0, 10));
  SetAge(path(staged), std::chrono::minutes(121));
  cases.push_back({staged, "staged, 2 h old", false});
  WriteFileBytes(path(".writing-999-0"), "");
  SetAge(path(".writing-999-0"), std::chrono::hours(75));
  cases.push_back({".writing-999-0", "staged, 3 d old", false});
  if (PosixSystem) {
    fs::create_symlink(fs::absolute(path(chunks[0].name)), path(elsewhere + "/" + hex(gone)));
    cases.push_back({elsewhere + "/" + hex(gone), "stray: a symbolic link, never followed", false});
    ASSERT_TRUE(MakeNamedPipe(path(elsewhere + "/" + hex(locked))));
    cases.push_back({elsewhere + "/" + hex(locked), "stray: not a regular file", false});
    fs::permissions(path(locked.name), fs::perms::none);
    cases.push_back({locked.name, "unreadable: " + SystemText(Codes.access_denied), true});
  }
  const auto before = StoreItems(store());
  const size_t chunk_files = 6 + 1 - 1;  // a.bin's 4, c.dat's 2 (one locked), b.txt's gone
  std::vector<std::string> run_args = {"check", "--no-progress", store()};
  std::vector<std::string> user_prefix;
#if !defined(_WIN32)
  // As a user who may not read the locked file (root reads anything).
  if (geteuid() == 0) {
    fs::permissions(dir_.path, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (auto& item : fs::recursive_directory_iterator(store()))
      if (!item.is_symlink())
        fs::permissions(item.path(), fs::perms::others_read | (item.is_directory() ? fs::perms::others_exec : fs::perms::none),
                        item.path() == fs::path(path(locked.name)) ? fs::perm_options::replace : fs::perm_options::add);
    fs::permissions(path(locked.name), fs::perms::none);
    fs::permissions(At("m"), fs::perms::others_read, fs::perm_options::add);
    user_prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", ProgramExecutable("manifest-store").string()};
  }
#endif
  auto run_check = [&](const std::vector<std::string>& args) {
    if (user_prefix.empty()) return Store(args);
    std::vector<NativePath> all;
    for (const std::string& arg : user_prefix) all.push_back(Native(arg));
    for (const std::string& arg : args) all.push_back(Native(arg));
    return RunProgram("/usr/bin/setpriv", all);
  };
  for (const bool with_manifest : {false, true}) {
    SCOPED_TRACE(with_manifest);
    std::vector<std::string> args = run_args;
    if (with_manifest) args.insert(args.begin() + 1, {"--manifest", At("m")});
    std::map<std::string, std::string> lines;
    for (const Case& c : cases) lines[c.name] = c.name + ": " + c.line + "\n";
    size_t missing = 0;
    if (with_manifest) {
      lines[gone.name] = gone.name + ": missing: needed by " + At("m") + " for b.txt\n";
      ++missing;
      for (const Case& c : cases)
        if (c.listed) {
          lines[c.name] += c.name + ": missing: needed by " + At("m") + " for " +
                           (c.name == locked.name ? "c.dat" : "a.bin") + "\n";
          ++missing;
        }
    }
    std::string expected;
    for (const auto& [name, line] : lines) expected += line;
    const size_t damaged = 3, unreadable = PosixSystem ? 1 : 0, stray = PosixSystem ? 4 : 2;
    const uint64_t intact = chunk_files - damaged - unreadable;
    const RunResult run = run_check(args);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string summary_start = std::to_string(chunk_files) + " chunk files checked: " + std::to_string(intact) +
                                      " intact, ";
    const size_t last_line = run.out.rfind('\n', run.out.size() - 2) + 1;
    EXPECT_EQ(run.out.substr(0, last_line), StandardOutputText(expected));
    const std::string summary = run.out.substr(last_line);
    EXPECT_EQ(summary.rfind(summary_start, 0), 0u) << summary;
    const std::string counts = ", " + std::to_string(damaged) + " damaged, 1 misplaced, " + std::to_string(stray) +
                               " stray, " + std::to_string(unreadable) + " unreadable, 2 staged" +
                               (with_manifest ? "; 7 chunks listed, " + std::to_string(missing) + " missing" : "");
    EXPECT_NE(summary.find(counts), std::string::npos) << summary;
    EXPECT_EQ(StoreItems(store()), before);  // never changed
  }
}

TEST_F(ManifestStoreTest, CheckOfAnIntactStoreAndItsReleaseExitsZero) {
  Write("release/a.bin", PatternBytes(10000, 5));
  Write("release/empty", "");
  Build("release", "m");
  WriteFileBytes(store() + "/.writing-1-1", "");  // a build's leftover claim: staged, no problem
  Json document;
  const RunResult run = Store({"check", "--json", "--manifest", At("m"), store()});
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(run.err, "");
  document = Json::parse(run.out);
  EXPECT_EQ(document["chunk_files"], 3);
  EXPECT_EQ(document["intact"], 3);
  EXPECT_EQ(document["bytes_decoded"], 10000);
  EXPECT_EQ(document["listed"], 3);
  EXPECT_EQ(document["problems"], 0);
  ASSERT_EQ(document["findings"].size(), 1u);
  EXPECT_EQ(document["findings"][0]["finding"], "staged");
}

// Two releases in one store, sharing some files: a prune that keeps the second removes
// exactly the first's own chunks, and the second still installs from the store.
TEST_F(ManifestStoreTest, PruneRemovesExactlyTheChunksOnlyADroppedReleaseLists) {
  const std::string shared = PatternBytes(9000, 10), old_only = PatternBytes(7000, 11), new_only = PatternBytes(6000, 12);
  Write("r1/shared.bin", shared);
  Write("r1/old.bin", old_only);
  Write("r2/shared.bin", shared);
  Write("r2/new.bin", new_only);
  Build("r1", "m1");
  Build("r2", "m2");
  const std::vector<Chunk> own = ChunksOf("m1", "old.bin", old_only);
  WriteFileBytes(store() + "/" + own[0].name + ".tmp-42-1", "half a frame");
  if (PosixSystem) {
    // A link in the store, to a folder of old chunk files outside: never followed or removed.
    fs::create_directories(At("outside/ee"));
    WriteFileBytes(At("outside/ee/" + std::string(40, 'e')), "keep me\n");
    SetAge(At("outside/ee/" + std::string(40, 'e')), std::chrono::hours(48));
    fs::create_directory_symlink(At("outside/ee"), store() + "/ee");
  }
  const auto all = StoreItems(store());

  // Everything is fresh: the default grace of a day keeps it all.
  RunResult run = Store({"prune", "--keep", At("m2"), store()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.rfind("removed 0 files, 0 bytes (0 B); kept ", 0), 0u) << run.out;
  EXPECT_EQ(StoreItems(store()), all);

  for (auto& item : fs::recursive_directory_iterator(store()))
    if (item.is_regular_file() && !item.is_symlink()) SetAge(item.path().string(), std::chrono::hours(2));
  std::map<std::string, std::string> expected = all;
  std::string lines;
  std::map<std::string, std::string> removals;
  for (const Chunk& chunk : own) removals[chunk.name] = std::to_string(all.at(chunk.name).size());
  removals[own[0].name + ".tmp-42-1"] = "12";
  for (const auto& [name, size] : removals) {
    lines += "- " + name + " " + size + "\n";
    expected.erase(name);
  }
  uint64_t removed_bytes = 0, kept_bytes = 0, kept_files = 0;
  for (const auto& [name, size] : removals) removed_bytes += std::stoull(size);
  for (const auto& [name, bytes] : expected)
    if (name.size() == 43 && bytes.rfind("-> ", 0) != 0 && name.substr(0, 2) != "ee") {
      ++kept_files;
      kept_bytes += bytes.size();
    }
  auto summary = [&](const char* verb) {
    return std::string(verb) + std::to_string(removals.size()) + " files, " + std::to_string(removed_bytes) + " bytes";
  };

  // A fresh grace still keeps them; a shorter one does not, and --dry-run only says so.
  run = Store({"prune", "--keep", At("m2"), "--grace", "3h", store()});
  EXPECT_EQ(run.out.rfind("removed 0 files", 0), 0u) << run.out;
  run = Store({"prune", "--keep", At("m2"), "--grace", "90m", "--dry-run", store()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const std::string shown_lines = StandardOutputText(lines);
  EXPECT_EQ(run.out.substr(0, shown_lines.size()), shown_lines);
  EXPECT_EQ(run.out.find(summary("would remove "), shown_lines.size()), shown_lines.size()) << run.out;
  EXPECT_EQ(StoreItems(store()), all);

  // A kept manifest that is refused: nothing is removed.
  WriteFileBytes(At("bad"), "not a manifest");
  run = Store({"prune", "--keep", At("m2"), "--keep", At("bad"), "--grace", "0", store()});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind(At("bad") + ": [", 0), 0u) << run.err;
  EXPECT_EQ(StoreItems(store()), all);

  Json document;
  run = Store({"prune", "--json", "--keep", At("m2"), "--grace", "1h", store()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  document = Json::parse(run.out);
  ASSERT_EQ(document["removed"].size(), removals.size());
  size_t i = 0;
  for (const auto& [name, size] : removals) {
    EXPECT_EQ(document["removed"][i]["name"], name);
    EXPECT_EQ(document["removed"][i]["size"], std::stoull(size));
    ++i;
  }
  EXPECT_EQ(document["removed_bytes"], removed_bytes);
  EXPECT_EQ(document["kept_files"], kept_files);
  EXPECT_EQ(document["kept_bytes"], kept_bytes);
  EXPECT_EQ(StoreItems(store()), expected);
  if (PosixSystem) {
    EXPECT_TRUE(PathExists(At("outside/ee/" + std::string(40, 'e'))));
  }

  run = Store({"check", "--manifest", At("m2"), store()});
  EXPECT_EQ(run.exit_status, PosixSystem ? 1 : 0) << run.out;  // the link is a stray
  run = RunBuiltProgram("manifest-update", {"--no-progress", "--store", store(), At("m2"), At("installed")});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(ReadFileBytes(At("installed/new.bin")), new_only);
  EXPECT_EQ(ReadFileBytes(At("installed/shared.bin")), shared);
}

TEST_F(ManifestStoreTest, StatsCountWhatEachReleaseSharesAndHoldsAlone) {
  const std::string shared = PatternBytes(8192, 20), old_only = PatternBytes(4096, 21);
  Write("r1/shared.bin", shared);
  Write("r1/old.bin", old_only);
  Write("r2/shared.bin", shared);
  Build("r1", "m1");
  Build("r2", "m2");
  const Chunk own = ChunksOf("m1", "old.bin", old_only)[0];
  const uint64_t own_disk = ReadFileBytes(store() + "/" + own.name).size();
  Json document;
  const RunResult run = Store({"stats", "--json", "--manifest", At("m1"), "--manifest", At("m2"), store()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  document = Json::parse(run.out);
  EXPECT_EQ(document["chunks"], 3);
  EXPECT_EQ(document["bytes_decoded"], 8192 + 4096);
  const Json& m1 = document["manifests"][0];
  EXPECT_EQ(m1["chunks"], 3);
  EXPECT_EQ(m1["bytes"], 8192 + 4096);
  EXPECT_EQ(m1["shared"], 2);
  EXPECT_EQ(m1["own_chunks"], 1);
  EXPECT_EQ(m1["own_bytes_on_disk"], own_disk);
  const Json& m2 = document["manifests"][1];
  EXPECT_EQ(m2["chunks"], 2);
  EXPECT_EQ(m2["shared"], 2);
  EXPECT_EQ(m2["own_chunks"], 0);
}

// Builds of a folder that changes from round to round (some chunks new, some of releases
// pruned away, some kept) into one store, while prunes with no grace keep only the newest
// release, one after another: each build's release is whole in the store when it ends. A
// prune that looks at the time and unlinks fails here: a build refreshes a chunk between
// the look and the unlink, counts on it, and its release lacks it.
TEST_F(ManifestStoreTest, PrunesBesideBuildsNeverTakeAChunkABuildCountsOn) {
  // Each build renames its manifest over the one the prunes read; Windows refuses to replace
  // a file that another process has open to read.
  if (!PosixSystem) GTEST_SKIP() << "needs a rename over a file that another process reads";
  constexpr int Rounds = 40, Files = 64, PruneThreads = 2;
  const std::string newest = At("newest.manifest");
  std::atomic<bool> stop{false};
  std::atomic<int> prunes{0};
  std::string prune_failure;
  std::mutex failure_guard;
  auto prune = [&] {
    while (!stop.load()) {
      if (!PathExists(newest)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const RunResult run = RunBuiltProgram("manifest-store", {"prune", "--keep", newest, "--grace", "0", store()});
      if (run.exit_status != 0) {
        const std::lock_guard<std::mutex> lock(failure_guard);
        if (prune_failure.empty()) prune_failure = run.err;
      }
      ++prunes;
    }
  };
  struct Pruners {
    std::atomic<bool>& stop;
    std::vector<std::thread> threads;
    ~Pruners() {
      stop = true;
      for (std::thread& thread : threads) thread.join();
    }
  } pruners{stop, {}};
  for (int i = 0; i < PruneThreads; ++i) pruners.threads.emplace_back(prune);
  for (int round = 0; round < Rounds; ++round) {
    SCOPED_TRACE(round);
    const std::string folder = "src" + std::to_string(round);
    // Each file's contents come back every third round: chunks that the newest release
    // lacks and the build refreshes while prunes remove them.
    for (int file = 0; file < Files; ++file)
      Write(folder + "/f" + std::to_string(file), PatternBytes(16 << 10, 1000 * (round % 3) + file));
    Write(folder + "/new", PatternBytes(16 << 10, 100000 + round));
    // The build writes the newest release itself: at every moment a build is either at
    // work (its claim in the store) or its release is the one kept.
    Build(folder, "newest.manifest");
    const std::string manifest = "m" + std::to_string(round);
    fs::copy_file(newest, At(manifest));
    const RunResult check = Store({"check", "--no-progress", "--manifest", At(manifest), store()});
    const size_t missing = check.out.find(": missing");
    EXPECT_EQ(missing, std::string::npos) << check.out.substr(0, 2000);
    if (missing != std::string::npos) break;
  }
  stop = true;
  for (std::thread& pruner : pruners.threads) pruner.join();
  pruners.threads.clear();
  EXPECT_EQ(prune_failure, "");
  EXPECT_GE(prunes.load(), Rounds / 2);  // the prunes ran beside the builds
}

}  // namespace
