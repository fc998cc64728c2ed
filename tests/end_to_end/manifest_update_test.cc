// Runs the built manifest-update on folders, stores and manifests made here and checks all
// that a user sees: the exit status, both output streams, and every file of the folder
// (and outside it) afterwards.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "messages/messages.h"
#include "pipeline/parallel.h"
#include "platform/folder_writer.h"
#include "platform/native_text.h"
#include "platform/path_status.h"
#include "support/build_locations.h"
#include "support/depot_builder.h"
#include "support/files.h"
#include "support/manifest_builder.h"
#include "support/native_names.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"
#include "text/utf8.h"
#include "store/store_reader.h"
#include "store_seed_corpus.h"
#include "update/staging.h"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// What a folder holds, path by path below it ('/' separators): a file's bytes, "-> TARGET"
// for a link, "<folder>" for a folder.
using Tree = std::map<std::string, std::string>;
constexpr char FolderMark[] = "<folder>";

Tree Snapshot(const std::string& root) {
  Tree items;
  if (!PathExists(root)) return items;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      items[path] = "-> " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      items[path] = FolderMark;
    } else {
      items[path] = ReadFileBytes(it->path());
    }
  }
  return items;
}

// The paths where two trees differ, with what each holds there in short (a file's size),
// so that a failure shows what went wrong rather than every byte; empty when they agree.
std::string Differences(const Tree& actual, const Tree& expected) {
  auto shown = [](const Tree& tree, const std::string& path) -> std::string {
    const auto item = tree.find(path);
    if (item == tree.end()) return "nothing";
    if (item->second == FolderMark || item->second.rfind("-> ", 0) == 0) return item->second;
    return std::to_string(item->second.size()) + " bytes";
  };
  std::set<std::string> paths;
  for (const auto& [path, contents] : actual) paths.insert(path);
  for (const auto& [path, contents] : expected) paths.insert(path);
  std::string text;
  for (const std::string& path : paths) {
    const auto a = actual.find(path), e = expected.find(path);
    if (a != actual.end() && e != expected.end() && a->second == e->second) continue;
    text += path + ": " + shown(actual, path) + ", expected " + shown(expected, path) + "\n";
  }
  return text;
}

// Makes `root` hold `items` (created as needed; what is there already stays).
void WriteTree(const std::string& root, const Tree& items) {
  fs::create_directories(root);
  for (const auto& [path, contents] : items) {
    const fs::path at = fs::path(root) / path;
    if (contents == FolderMark) {
      fs::create_directories(at);
    } else if (contents.rfind("-> ", 0) == 0) {
      fs::create_directories(at.parent_path());
      fs::create_directory_symlink(contents.substr(3), at);
    } else {
      fs::create_directories(at.parent_path());
      WriteFileBytes(at, contents);
    }
  }
}

// A version of a depot: its manifest's entries and what a folder at that version holds.
struct Depot {
  ContentManifestPayload payload;
  Tree items;

  void File(const std::string& name, const std::string& contents, uint32_t chunk_size = 1024, uint32_t flags = 0) {
    AddFileOf(payload, name, contents, chunk_size, flags);
    Parents(name);
    items[name] = contents;
  }
  void Folder(const std::string& name) {
    AddFolder(payload, name);
    Parents(name);
    items[name] = FolderMark;
  }
  void Link(const std::string& name, const std::string& target) {
    AddLink(payload, name, target);
    Parents(name);
    items[name] = "-> " + target;
  }
  void Parents(const std::string& name) {
    for (size_t end = name.find('/'); end != std::string::npos; end = name.find('/', end + 1))
      items[name.substr(0, end)] = FolderMark;
  }
};

// Where the staged file `name` lies, relative to FOLDER.
std::string StagedAt(const std::string& name) { return TreePathText(StagedPath(name)); }

class ManifestUpdateTest : public testing::Test {
 protected:
  std::string folder() const { return dir_.File("folder"); }
  std::string store() const { return dir_.File("store"); }

  std::string WriteManifest(const Depot& depot, const std::string& name, uint32_t depot_id = 77) {
    const std::string path = dir_.File(name);
    WriteFileBytes(path, UnsignedManifestOf(depot.payload, false, depot_id));
    return path;
  }

  // Puts every chunk of every file of `depot` in the store `store`, one zstd frame each,
  // except those whose SHA-1 is in `leave_out`.
  static void StoreChunks(const std::string& store, const Depot& depot,
                          const std::vector<std::string>& leave_out = {}) {
    for (const auto& entry : depot.payload.mappings()) {
      const std::string& contents = depot.items.at(entry.filename());
      for (const auto& chunk : entry.chunks()) {
        if (std::find(leave_out.begin(), leave_out.end(), chunk.sha()) != leave_out.end()) continue;
        WriteStoreFile(store, chunk.sha(), Compress(contents.substr(chunk.offset(), chunk.cb_original())));
      }
    }
  }

  static std::string Compress(const std::string& bytes) {
    std::string frame(ZSTD_compressBound(bytes.size()), '\0');
    const size_t size = ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 3);
    EXPECT_FALSE(ZSTD_isError(size));
    frame.resize(size);
    return frame;
  }

  static std::string StoreFile(const std::string& store, const std::string& sha) {
    const std::string hex = HexText(sha);
    return store + "/" + hex.substr(0, 2) + "/" + hex;
  }

  static void WriteStoreFile(const std::string& store, const std::string& sha, const std::string& frame) {
    fs::create_directories(fs::path(StoreFile(store, sha)).parent_path());
    WriteFileBytes(StoreFile(store, sha), frame);
  }

  RunResult Update(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--no-progress"};
    all.insert(all.end(), args.begin(), args.end());
    return RunBuiltProgram("manifest-update", all);
  }

  // With --json last: options after NEW and FOLDER count as well.
  RunResult UpdateJson(const std::vector<std::string>& args, Json& document) {
    std::vector<std::string> all = args;
    all.push_back("--json");
    RunResult run = Update(all);
    document = Json::parse(run.out);
    return run;
  }

  // The chunk SHA-1 of bytes [offset, offset + size) of `contents`.
  static std::string ChunkSha(const std::string& contents, size_t offset, size_t size) {
    return Sha1Bytes(std::string_view(contents).substr(offset, size));
  }

  TempDir dir_;
};

// A first version: folders, files of one and of several chunks, an executable, a read-only
// file and an empty file.
Depot FirstVersion() {
  Depot depot;
  depot.Folder("bin");
  depot.File("bin/tool", PatternBytes(5000, 1), 1024, 0x20);
  depot.File("data/levels.pak", PatternBytes(8192, 2), 1024);
  depot.File("data/empty.txt", "");
  depot.File("readme.txt", "hello\n", 4096, 0x08);
  return depot;
}

TEST_F(ManifestUpdateTest, MakesAnEmptyFolderFromAStore) {
  const Depot depot = FirstVersion();
  const std::string manifest = WriteManifest(depot, "v1.manifest");
  StoreChunks(store(), depot);
  const Tree store_before = Snapshot(store());

  const RunResult run = Update({"--store", store(), manifest, folder()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, StandardOutputText("+ bin\n+ bin/tool\n+ data/levels.pak\n+ data/empty.txt\n+ readme.txt\n"
                                        "5 entries: 5 made, 0 unchanged, 0 failed; 13198 bytes written, 0 from FOLDER, "
                                        "13198 from stores; 0 chunks needed (0 bytes)\n"));
  EXPECT_EQ(Differences(Snapshot(folder()), depot.items), "");
  EXPECT_EQ(Differences(Snapshot(store()), store_before), "");
  if (PosixSystem) {
    EXPECT_EQ(fs::status(folder() + "/bin/tool").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(folder() + "/readme.txt").permissions() & fs::perms::all, fs::perms(0444));
    EXPECT_EQ(fs::status(folder() + "/data/levels.pak").permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(fs::status(folder() + "/data").permissions() & fs::perms::all, fs::perms(0755));
  }
  const RunResult verify = RunBuiltProgram("manifest-verify", {manifest, folder()});
  EXPECT_EQ(verify.exit_status, 0) << verify.out;

  // Nothing left to do: every entry is unchanged, and nothing is read from the store.
  fs::create_directories(dir_.File("empty-store"));
  const RunResult again = Update({"--store", dir_.File("empty-store"), manifest, folder()});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(again.out, StandardOutputText("5 entries: 0 made, 5 unchanged, 0 failed; 0 bytes written, 0 from FOLDER, "
                                          "0 from stores; 0 chunks needed (0 bytes)\n"));
  EXPECT_EQ(Differences(Snapshot(folder()), depot.items), "");
  if (PosixSystem) {
    EXPECT_EQ(fs::status(folder() + "/bin/tool").permissions() & fs::perms::all, fs::perms(0755));
  }
}

// More files than are made, or checked, at once: the last ones as whole as the first.
TEST_F(ManifestUpdateTest, MakesAndKeepsMoreFilesThanOneBatchHolds) {
  constexpr size_t Files = 16384 + 600;
  Depot depot;
  for (size_t k = 0; k < Files; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "d%zu/f%05zu", k / 1000, k);
    depot.File(name, k % 97 == 0 ? PatternBytes(100, static_cast<uint32_t>(k)) : "");
  }
  const std::string manifest = WriteManifest(depot, "m");
  StoreChunks(store(), depot);
  const std::string summary = std::to_string(Files) + " entries: ";
  const RunResult run = Update({"--summary", "--store", store(), manifest, folder()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, StandardOutputText(summary + std::to_string(Files) +
                                        " made, 0 unchanged, 0 failed; 17600 bytes written, 0 from FOLDER, 17600 "
                                        "from stores; 0 chunks needed (0 bytes)\n"));
  EXPECT_EQ(Differences(Snapshot(folder()), depot.items), "");

  // A file of the last batch damaged: it alone is made again.
  WriteFileBytes(folder() + "/d16/f16587", PatternBytes(100, 1));
  const RunResult again = Update({"--store", store(), manifest, folder()});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(again.out, StandardOutputText("~ d16/f16587\n" + summary + "1 made, " + std::to_string(Files - 1) +
                                          " unchanged, 0 failed; 100 bytes written, 0 from FOLDER, 100 from stores; 0 "
                                          "chunks needed (0 bytes)\n"));
  EXPECT_EQ(Differences(Snapshot(folder()), depot.items), "");
}

// Version 2 of FirstVersion: one chunk of bin/tool changed, levels.pak's second half moved to a new
// file, a new file, readme.txt gone.
struct TwoVersions {
  Depot v1 = FirstVersion(), v2;
  std::string tool, levels;
  TwoVersions() {
    tool = v1.items.at("bin/tool");
    tool.replace(2048, 1024, PatternBytes(1024, 9));
    levels = v1.items.at("data/levels.pak");
    v2.Folder("bin");
    v2.File("bin/tool", tool, 1024, 0x20);
    v2.File("data/levels.pak", levels.substr(0, 4096), 1024);
    v2.File("data/moved.pak", levels.substr(4096), 1024);
    v2.File("data/new.bin", PatternBytes(3000, 7), 1024);
    v2.File("data/empty.txt", "");
  }
};

TEST_F(ManifestUpdateTest, OlderVersionToNewerTakesOnlyNewChunksFromTheStore) {
  const TwoVersions versions;
  const std::string old_manifest = WriteManifest(versions.v1, "v1.manifest");
  const std::string new_manifest = WriteManifest(versions.v2, "v2.manifest");
  WriteTree(folder(), versions.v1.items);
  // The store holds the chunks that version 1 lacks, nothing else.
  std::vector<std::string> in_v1;
  for (const auto& entry : versions.v1.payload.mappings())
    for (const auto& chunk : entry.chunks()) in_v1.push_back(chunk.sha());
  StoreChunks(store(), versions.v2, in_v1);

  Json document;
  const RunResult run = UpdateJson({"--from", old_manifest, "--store", store(), new_manifest, folder()}, document);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(document["entries"], Json::parse(R"({"total":6,"made":4,"unchanged":2,"failed":0})"));
  EXPECT_EQ(document["made"], Json::parse(R"([{"index":1,"name":"bin/tool","replaced":true},
      {"index":2,"name":"data/levels.pak","replaced":true},{"index":3,"name":"data/moved.pak","replaced":false},
      {"index":4,"name":"data/new.bin","replaced":false}])"));
  EXPECT_EQ(document["failed"], Json::array());
  EXPECT_EQ(document["fetch"], Json::array());
  EXPECT_EQ(document["deleted"], Json::array());
  EXPECT_EQ(document["bytes_from_store"], 1024 + 3000);
  EXPECT_EQ(document["bytes_from_folder"], 5000 - 1024 + 8192);
  EXPECT_EQ(document["bytes_written"], 5000 + 8192 + 3000);
  Tree expected = versions.v2.items;
  expected["readme.txt"] = versions.v1.items.at("readme.txt");  // extra, kept without --delete
  EXPECT_EQ(Differences(Snapshot(folder()), expected), "");
}

TEST_F(ManifestUpdateTest, RepairsADamagedCopyAndTakesMovedChunksFromTheFolder) {
  const TwoVersions versions;
  // Version 2 on disk, except that one chunk of levels.pak is damaged and moved.pak is
  // missing: its chunks are in the old levels.pak, which --from places.
  Tree damaged = versions.v2.items;
  damaged["data/levels.pak"] = versions.levels;
  damaged["data/levels.pak"][1500] ^= 1;
  damaged.erase("data/moved.pak");
  WriteTree(folder(), damaged);
  const std::string new_manifest = WriteManifest(versions.v2, "v2.manifest");
  const std::string old_manifest = WriteManifest(versions.v1, "v1.manifest");
  // The one damaged chunk is in a store; moved.pak's chunks are not.
  WriteStoreFile(store(), ChunkSha(versions.levels, 1024, 1024), Compress(versions.levels.substr(1024, 1024)));

  const RunResult run = Update({"--from", old_manifest, "--store", store(), new_manifest, folder()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, StandardOutputText(std::string(PosixSystem ? "~ bin/tool: mode\n" : "") +
                                        "~ data/levels.pak\n+ data/moved.pak\n6 entries: " +
                                        (PosixSystem ? "3 made, 3" : "2 made, 4") +
                                        " unchanged, 0 failed; 8192 bytes written, 7168 from "
                                        "FOLDER, 1024 from stores; 0 chunks needed (0 bytes)\n"));
  EXPECT_EQ(Differences(Snapshot(folder()), versions.v2.items), "");
}

TEST_F(ManifestUpdateTest, TakesChunksFromWhatAStoppedRunLeftStaged) {
  // A run stopped while renaming left b.bin's new bytes staged, and a.bin already replaced:
  // b.bin's chunks now live only in the staged copy.
  Depot depot;
  const std::string b = PatternBytes(3000, 8);
  depot.File("a.bin", "new a");
  depot.File("b.bin", b, 1024);
  WriteTree(folder(), {{"a.bin", "new a"}, {"b.bin", "old b"}});
  // And a copy staged for a name that NEW no longer has, which the run that leaves FOLDER
  // intact removes with the rest.
  WriteTree(folder(), {{StagedAt(StagedName(FoldedName("b.bin"))), b},
                       {StagedAt(StagedName(FoldedName("gone.bin")) + StagedPartSuffix), "stale"},
                       {".manifest-update/lock", ""}});
  const std::string manifest = WriteManifest(depot, "m");

  Json plan;
  EXPECT_EQ(UpdateJson({"--dry-run", manifest, folder()}, plan).exit_status, 0);
  EXPECT_EQ(plan["fetch"], Json::array());
  const RunResult run = Update({manifest, folder()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, StandardOutputText("~ b.bin\n2 entries: 1 made, 1 unchanged, 0 failed; 3000 bytes written, 3000 "
                                        "from FOLDER, 0 from stores; 0 chunks needed (0 bytes)\n"));
  EXPECT_EQ(Differences(Snapshot(folder()), depot.items), "");  // the staging folder is gone
}

TEST_F(ManifestUpdateTest, PassesOverACorruptStoreFileAndReportsIt) {
  // Chunks larger than one read of a store file, so that frames are read in several pieces.
  constexpr size_t Size = 200 << 10;
  Depot depot;
  const std::string contents = PatternBytes(2 * Size, 3);
  depot.File("a.bin", contents, Size);
  const std::string manifest = WriteManifest(depot, "m");
  const std::string bad_store = dir_.File("bad"), good_store = dir_.File("good");
  StoreChunks(good_store, depot);
  const std::string sha = ChunkSha(contents, 0, Size);
  const std::string frame = Compress(contents.substr(0, Size));
  const std::string other_frame = Compress(PatternBytes(Size, 4));
  struct Case {
    const char* what;
    std::string stored;
  };
  const Case cases[] = {
      {"another chunk's frame", other_frame},
      {"the frame cut short", frame.substr(0, frame.size() - 5)},
      {"the frame cut in its first piece", frame.substr(0, 1000)},
      {"a byte after the frame", frame + "x"},
      {"a second frame after it", frame + Compress("x")},
      {"the chunk in two frames",
       Compress(contents.substr(0, Size / 2)) + Compress(contents.substr(Size / 2, Size / 2))},
      {"no zstd frame", "not a frame"},
      {"an empty file", ""},
      // Valid, but it asks for a window of 128 MiB, which a chunk of 200 KiB never needs.
      {"a frame with a window larger than its chunk", LargeWindowFrame(contents.substr(0, Size), 27)},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder());
    fs::remove_all(bad_store);
    StoreChunks(bad_store, depot);
    WriteStoreFile(bad_store, sha, c.stored);
    const Tree bad_before = Snapshot(bad_store);

    const RunResult run = Update({"--store", bad_store, "--store", good_store, manifest, folder()});
    EXPECT_EQ(run.exit_status, 0) << c.what << ": " << run.err;
    EXPECT_EQ(run.err, StandardOutputText("manifest-update: store file " +
                                          BytesFromNative(StoreFilePath(Native(bad_store), *Sha1FromField(sha))) +
                                          " does not hold its chunk intact: passed over\n"))
        << c.what;
    EXPECT_EQ(Differences(Snapshot(folder()), depot.items), "") << c.what;
    EXPECT_EQ(Differences(Snapshot(bad_store), bad_before), "") << c.what;  // never deleted
  }
  // A pipe in the store file's place, as a swap after a listing would put it: passed over
  // at once, never waited on.
  if (PosixSystem) {
    fs::remove_all(folder());
    fs::remove(StoreFile(bad_store, sha));
    ASSERT_TRUE(MakeNamedPipe(StoreFile(bad_store, sha)));
    const RunResult run = Update({"--store", bad_store, "--store", good_store, manifest, folder()});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "manifest-update: store file " + BytesFromNative(StoreFilePath(Native(bad_store), *Sha1FromField(sha))) +
                           " does not hold its chunk intact: passed over\n");
    EXPECT_EQ(Differences(Snapshot(folder()), depot.items), "");
  }
}

// The state of every file of a tree but what is staged, to tell that a run changed none of them.
std::map<std::string, FileState> FileStates(const std::string& root, const Tree& tree) {
  std::map<std::string, FileState> states;
  for (const auto& [path, contents] : tree)
    if (path.rfind(".manifest-update", 0) != 0 && contents != FolderMark && contents.rfind("-> ", 0) != 0)
      states[path] = ReadFileState(root + "/" + path);
  return states;
}

// The tree without the staging folder.
Tree Unstaged(Tree tree) {
  for (auto item = tree.begin(); item != tree.end();)
    item = item->first.rfind(".manifest-update", 0) == 0 ? tree.erase(item) : std::next(item);
  return tree;
}

// While one entry fails, nothing is put in place, nothing removed and no mode set: every
// file keeps its bytes, its inode and its times. --partial puts in place what could be made.
TEST_F(ManifestUpdateTest, AFailingEntryLeavesEveryFileAsItWasUnlessPartial) {
  const std::string contents = PatternBytes(3000, 5);
  const std::string lacking = ChunkSha(contents, 1024, 1024);
  struct Case {
    const char* what;
    bool cannot_build;  // else the store lacks a chunk of a.bin
    std::string line;
  };
  const std::string hex = HexText(lacking);
  for (const Case& c : {Case{"a chunk found nowhere", false, "! a.bin: needs 1 chunk found nowhere (at 1024)"},
                        Case{"chunks that do not cover the file", true,
                             "! a.bin: cannot build: " + std::string(CannotBuildMessage)}}) {
    SCOPED_TRACE(c.what);
    // A folder of its own: the last one holds a read-only file, which Windows does not remove.
    const std::string at = dir_.File(c.cannot_build ? "folder-b" : "folder-a");
    fs::remove_all(store());
    Depot depot;
    depot.File("a.bin", contents, 1024);
    if (c.cannot_build) depot.payload.mutable_mappings(0)->mutable_chunks()->RemoveLast();
    depot.File("b.txt", "new b");
    depot.File("tool", "intact", 1024, 0x08);  // read-only, which it is not yet
    const Tree before = {{"a.bin", "old bytes"}, {"b.txt", "old b"}, {"tool", "intact"}, {"extra", "x"}};
    WriteTree(at, before);
    const std::string manifest = WriteManifest(depot, "m");
    StoreChunks(store(), depot, {lacking});
    const auto states = FileStates(at, before);

    const RunResult run = Update({"--delete", "--store", store(), manifest, at});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, StandardOutputText("manifest-update: 2 entries ready" + std::string(HeldBackMessage) + "\n"));
    const std::string written = c.cannot_build ? "5" : "1981";
    EXPECT_EQ(run.out, StandardOutputText(c.line + "\n3 entries: 0 made, 0 unchanged, 1 failed; " + written +
                                          " bytes written, 0 from FOLDER, " + written + " from stores; " +
                                          (c.cannot_build ? "0 chunks needed (0 bytes)" : "1 chunk needed (1024 bytes)") +
                                          "\n"));
    EXPECT_EQ(Differences(Unstaged(Snapshot(at)), before), "");
    EXPECT_EQ(FileStates(at, before), states);
    if (PosixSystem) {
      EXPECT_EQ(fs::status(at + "/tool").permissions() & fs::perms::all, fs::perms(0644));
    }

    if (!c.cannot_build) {
      // What the failed run staged is taken by the next: the store gives only the chunk it lacked.
      StoreChunks(store(), depot);
      Json document;
      const RunResult next = UpdateJson({"--store", store(), manifest, at}, document);
      EXPECT_EQ(next.exit_status, 0) << next.err;
      EXPECT_EQ(document["bytes_from_store"], 1024);
      EXPECT_EQ(document["bytes_from_folder"], 3000 - 1024 + 5);
      Tree expected = depot.items;
      expected["extra"] = "x";
      EXPECT_EQ(Differences(Snapshot(at), expected), "");
      continue;
    }
    // --partial: what could be made is put in place, the mode is set; the failed entry keeps its bytes.
    Json document;
    const RunResult partial = UpdateJson({"--partial", "--delete", "--store", store(), manifest, at}, document);
    EXPECT_EQ(partial.exit_status, 1);
    EXPECT_EQ(partial.err, "");
    EXPECT_EQ(document["made"], Json::parse(R"([{"index":1,"name":"b.txt","replaced":true},
        {"index":2,"name":"tool","mode":true,"replaced":false}])"));
    EXPECT_EQ(document["deleted"], Json::array());
    Tree expected = depot.items;
    expected["a.bin"] = "old bytes";
    expected["extra"] = "x";
    EXPECT_EQ(Differences(Snapshot(at), expected), "");
    if (PosixSystem) {
      EXPECT_EQ(fs::status(at + "/tool").permissions() & fs::perms::all, fs::perms(0444));
    }
  }
}

TEST_F(ManifestUpdateTest, DeleteRemovesExtraItemsOnlyWhenEveryEntrySucceeded) {
  Depot depot;
  depot.File("keep/a.txt", "a");
  const std::string manifest = WriteManifest(depot, "m");
  WriteTree(folder(), {{"keep/a.txt", "a"}, {"keep/extra.txt", "x"}, {"gone", FolderMark}, {"gone/b", "b"}});
  const RunResult run = Update({"--delete", manifest, folder()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, StandardOutputText("- gone\n- keep/extra.txt\n"
                                        "1 entry: 0 made, 1 unchanged, 0 failed; 0 bytes written, 0 from FOLDER, 0 "
                                        "from stores; 0 chunks needed (0 bytes)\n"));
  EXPECT_EQ(Differences(Snapshot(folder()), (Tree{{"keep", FolderMark}, {"keep/a.txt", "a"}})), "");

  // An entry that fails keeps every extra item in place.
  depot.File("missing.bin", PatternBytes(100, 1), 1024);
  const std::string failing = WriteManifest(depot, "m2");
  WriteTree(folder(), {{"extra", "x"}});
  const RunResult failed = Update({"--delete", failing, folder()});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(Differences(Unstaged(Snapshot(folder())), (Tree{{"keep", FolderMark}, {"keep/a.txt", "a"}, {"extra", "x"}})),
            "");
}

// --delete never removes what the run stands on: NEW, an OLD, a store and a public key inside
// FOLDER stay, with the folders that hold them, one line each on standard error.
TEST_F(ManifestUpdateTest, DeleteKeepsTheManifestsAndStoresOfTheRun) {
  Depot depot;
  depot.File("a.txt", "a");
  WriteTree(folder(), {{"inner/old.manifest", UnsignedManifestOf(depot.payload)},
                       {"keys/publisher.der", SamplePublicKey()},
                       {"junk", "j"}});
  WriteFileBytes(folder() + "/m", UnsignedManifestOf(depot.payload));
  StoreChunks(folder() + "/store", depot);
  const Tree before = Snapshot(folder());
  const RunResult run = Update({"--delete", "--from", folder() + "/inner/old.manifest", "--store", folder() + "/store",
                                "--public-key", folder() + "/keys/publisher.der", folder() + "/m", folder()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, StandardOutputText("manifest-update: --delete keeps inner: this run's --from is there\n"
                                        "manifest-update: --delete keeps keys: this run's --public-key is there\n"
                                        "manifest-update: --delete keeps m: this run's NEW is there\n"
                                        "manifest-update: --delete keeps store: this run's --store is there\n"));
  EXPECT_EQ(run.out, StandardOutputText("+ a.txt\n- junk\n1 entry: 1 made, 0 unchanged, 0 failed; 1 bytes written, 0 "
                                        "from FOLDER, 1 from stores; 0 chunks needed (0 bytes)\n"));
  Tree expected = before;
  expected.erase("junk");
  expected["a.txt"] = "a";
  EXPECT_EQ(Differences(Snapshot(folder()), expected), "");
}

// An OLD of another depot places other files' chunks: refused before FOLDER is touched,
// unless --any-depot.
TEST_F(ManifestUpdateTest, AnOldManifestOfAnotherDepotIsRefusedUnlessAsked) {
  Depot old_depot, depot;
  old_depot.File("a.txt", "other depot's a");
  old_depot.File("b.txt", "b");
  depot.File("a.txt", "b");
  const std::string old_manifest = WriteManifest(old_depot, "old.manifest", 5);
  const std::string manifest = WriteManifest(depot, "m", 731);
  WriteTree(folder(), old_depot.items);
  for (const bool with_delete : {false, true}) {
    std::vector<std::string> args = {"--from", old_manifest, manifest, folder()};
    if (with_delete) args.insert(args.begin(), "--delete");
    const RunResult run = Update(args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, StandardOutputText("[std::runtime_error]: " + old_manifest + " is depot 5, NEW is depot 731\n"));
    EXPECT_EQ(Differences(Snapshot(folder()), old_depot.items), "");
  }
  const RunResult run = Update({"--any-depot", "--from", old_manifest, manifest, folder()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(Differences(Snapshot(folder()), (Tree{{"a.txt", "b"}, {"b.txt", "b"}})), "");
}

// A file whose bytes are intact gets NEW's mode in place, reported; one with other names
// (a hard link to a file outside FOLDER) gets it on a new copy, and the other file keeps its own.
TEST_F(ManifestUpdateTest, AModeIsSetInPlaceOrOnACopyForAFileOfSeveralNames) {
  if (!PosixSystem) GTEST_SKIP() << "permission bits and hard links of a test folder are POSIX-only here";
  Depot depot;
  depot.File("tool", "tool bytes", 1024, 0x20);
  depot.File("ro.txt", "ro", 1024, 0x08);
  depot.File("linked", "shared bytes", 1024, 0x20);
  depot.File("same", "same");
  WriteTree(folder(), {{"tool", "tool bytes"}, {"ro.txt", "ro"}, {"same", "same"}});
  const std::string outside = dir_.File("outside");
  WriteFileBytes(outside, "shared bytes");
  fs::permissions(outside, fs::perms(0640));
  fs::create_hard_link(outside, folder() + "/linked");
  for (const char* name : {"tool", "ro.txt", "same"}) fs::permissions(folder() + "/" + name, fs::perms(0644));
  const std::string manifest = WriteManifest(depot, "m");
  const FileState tool_before = ReadFileState(folder() + "/tool");

  Json plan;
  EXPECT_EQ(UpdateJson({"--dry-run", manifest, folder()}, plan).exit_status, 0);
  EXPECT_EQ(plan["made"], Json::parse(R"([{"index":0,"name":"tool","mode":true,"replaced":false},
      {"index":1,"name":"ro.txt","mode":true,"replaced":false},{"index":2,"name":"linked","mode":true,"replaced":true}])"));
  EXPECT_EQ(plan["entries"], Json::parse(R"({"total":4,"made":3,"unchanged":1,"failed":0})"));
  const RunResult run = Update({manifest, folder()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "~ tool: mode\n~ ro.txt: mode\n~ linked: mode\n4 entries: 3 made, 1 unchanged, 0 failed; 12 bytes "
                     "written, 12 from FOLDER, 0 from stores; 0 chunks needed (0 bytes)\n");
  EXPECT_EQ(Differences(Snapshot(folder()), depot.items), "");
  EXPECT_EQ(ReadFileState(folder() + "/tool").id, tool_before.id);
  EXPECT_EQ(fs::status(folder() + "/tool").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(folder() + "/ro.txt").permissions() & fs::perms::all, fs::perms(0444));
  EXPECT_EQ(fs::status(folder() + "/linked").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(outside).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(ReadFileBytes(outside), "shared bytes");
  EXPECT_NE(ReadFileState(folder() + "/linked").id, ReadFileState(outside).id);
}

TEST_F(ManifestUpdateTest, MakesAndReplacesLinks) {
  if (!PosixSystem) GTEST_SKIP() << "symbolic links need privileges on Windows";
  Depot depot;
  depot.Link("same", "t1");
  depot.Link("other", "t2");
  depot.Link("was-file", "t3");
  depot.Link("was-folder", "t4");
  depot.Link("was-full-folder", "t5");
  depot.Link("outside", "../../elsewhere");  // made as stored, never followed
  depot.File("link-now-file", "bytes");
  StoreChunks(store(), depot);
  WriteTree(folder(), {{"same", "-> t1"}, {"other", "-> elsewhere"}, {"was-file", "x"}, {"was-folder", FolderMark},
                       {"was-full-folder/keep", "k"}, {"link-now-file", "-> bytes"},
                       {"outside", "-> ../../elsewhere"}});
  const RunResult run = Update({"--partial", "--store", store(), WriteManifest(depot, "m"), folder()});
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_EQ(run.out, StandardOutputText("~ other\n- was-file: a file, replaced by a link\n~ was-file\n"
                                        "- was-folder: a folder, replaced by a link\n~ was-folder\n! was-full-folder: " +
                                        std::string(FolderInPlaceMessage) +
                                        "\n- link-now-file: a link, replaced by a file\n~ link-now-file\n"
                                        "7 entries: 4 made, 2 unchanged, 1 failed; 5 bytes written, 0 from FOLDER, 5 "
                                        "from stores; 0 chunks needed (0 bytes)\n"));
  Tree expected = depot.items;
  expected["was-full-folder"] = FolderMark;
  expected["was-full-folder/keep"] = "k";
  EXPECT_EQ(Differences(Snapshot(folder()), expected), "");
}

// Whatever the run removes to put something of another kind in its place is reported, by
// the dry run as by the run: a file or link where a folder goes (named by an entry or only
// on an entry's way), a folder where a file goes.
TEST_F(ManifestUpdateTest, ReportsEveryItemItRemovesToMakeRoom) {
  struct Case {
    const char* what;
    bool posix_only;
    bool folder_entry;  // NEW names the folder `docs` too
    Tree before;        // besides what NEW lists
    const char* lines;  // the lines before the summary
    Json removed;
  };
  const Case cases[] = {
      {"a file where a folder on the way goes", false, false, {{"docs", "user's notes"}},
       "- docs: a file, replaced by a folder\n+ docs/readme\n",
       Json::parse(R"([{"index": 0, "name": "docs", "kind": "file", "replaced_by": "folder"}])")},
      {"a file where a folder entry goes", false, true, {{"docs", "user's notes"}},
       "- docs: a file, replaced by a folder\n~ docs\n+ docs/readme\n",
       Json::parse(R"([{"index": 0, "name": "docs", "kind": "file", "replaced_by": "folder"}])")},
      {"a link where a folder on the way goes", true, false, {{"docs", "-> elsewhere"}},
       "- docs: a link, replaced by a folder\n+ docs/readme\n",
       Json::parse(R"([{"index": 0, "name": "docs", "kind": "link", "replaced_by": "folder"}])")},
      {"a folder where a file goes", false, false, {{"docs", FolderMark}, {"docs/readme", FolderMark}},
       "- docs/readme: a folder, replaced by a file\n~ docs/readme\n",
       Json::parse(R"([{"index": 0, "name": "docs/readme", "kind": "folder", "replaced_by": "file"}])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.posix_only && !PosixSystem) continue;
    Depot depot;
    if (c.folder_entry) depot.Folder("docs");
    depot.File("docs/readme", "read me\n");
    const std::string entries = c.folder_entry ? "2 entries" : "1 entry";
    const std::string made = c.folder_entry ? "2" : "1";
    fs::remove_all(store());
    StoreChunks(store(), depot);
    const std::string manifest = WriteManifest(depot, "m");
    fs::remove_all(folder());
    WriteTree(folder(), c.before);

    const RunResult plan = Update({"--dry-run", "--store", store(), manifest, folder()});
    EXPECT_EQ(plan.exit_status, 0) << plan.err;
    EXPECT_EQ(plan.err, "");
    EXPECT_EQ(plan.out, StandardOutputText(c.lines + entries + ": " + made +
                                           " made, 0 unchanged, 0 failed; 0 bytes written, 0 from FOLDER, 8 from "
                                           "stores; 0 chunks needed (0 bytes)\n"));
    EXPECT_EQ(Differences(Snapshot(folder()), c.before), "");
    Json document;
    const RunResult plan_json = UpdateJson({"--dry-run", "--store", store(), manifest, folder()}, document);
    EXPECT_EQ(plan_json.exit_status, 0);
    EXPECT_EQ(document["removed"], c.removed);

    const RunResult run = Update({"--store", store(), manifest, folder()});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, StandardOutputText(c.lines + entries + ": " + made +
                                          " made, 0 unchanged, 0 failed; 8 bytes written, 0 from FOLDER, 8 from "
                                          "stores; 0 chunks needed (0 bytes)\n"));
    EXPECT_EQ(Differences(Snapshot(folder()), depot.items), "");
  }
  // The JSON of a run that removes something says so as well.
  Depot depot;
  depot.File("docs/readme", "read me\n");
  fs::remove_all(store());
  StoreChunks(store(), depot);
  fs::remove_all(folder());
  WriteTree(folder(), {{"docs", "user's notes"}});
  Json document;
  const RunResult run = UpdateJson({"--store", store(), WriteManifest(depot, "m"), folder()}, document);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(document["removed"],
            Json::parse(R"([{"index": 0, "name": "docs", "kind": "file", "replaced_by": "folder"}])"));
}

// Runs of manifest-update, with the standard streams of a run, under the shell's limits
// `limits` (such as "ulimit -f 64"), SIGXFSZ ignored. POSIX systems only.
RunResult UpdateLimited(const std::string& limits, const std::vector<std::string>& args) {
  std::vector<NativePath> all = {Native("-c"), Native(limits + "; trap '' XFSZ; exec \"$0\" \"$@\""),
                                 ProgramExecutable("manifest-update").native(), Native("--no-progress")};
  for (const std::string& arg : args) all.push_back(Native(arg));
  return RunProgram("/bin/sh", all);
}

// A staged copy that the system refuses (a file larger than the process may write) fails
// that entry alone, with the system's text; the others are made, and a run without the
// limit makes it too.
TEST_F(ManifestUpdateTest, AFileTheSystemRefusesFailsThatEntryAlone) {
  if (!PosixSystem) GTEST_SKIP() << "file size limits are POSIX-only";
  Depot depot;
  depot.File("big.bin", PatternBytes(256 << 10, 1), 64 << 10);
  depot.File("small.txt", "small\n");
  StoreChunks(store(), depot);
  const std::string manifest = WriteManifest(depot, "m");
  const RunResult run = UpdateLimited("ulimit -f 64", {"--partial", "--store", store(), manifest, folder()});
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "! big.bin: cannot build: File too large\n+ small.txt\n2 entries: 1 made, 0 unchanged, 1 failed; "
                     "6 bytes written, 0 from FOLDER, 6 from stores; 0 chunks needed (0 bytes)\n");
  EXPECT_EQ(Differences(Unstaged(Snapshot(folder())), (Tree{{"small.txt", "small\n"}})), "");

  const RunResult again = Update({"--store", store(), manifest, folder()});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(Differences(Snapshot(folder()), depot.items), "");
}

// --delete removes a tree of any depth holding a few descriptors.
TEST_F(ManifestUpdateTest, DeleteRemovesADeepTreeWithFewDescriptors) {
  if (!PosixSystem) GTEST_SKIP() << "descriptor limits are POSIX-only";
  Depot depot;
  depot.File("keep.txt", "keep\n");
  StoreChunks(store(), depot);
  const std::string manifest = WriteManifest(depot, "m");
  std::string deep = folder() + "/deep";
  for (int depth = 0; depth < 700; ++depth) deep += "/d";
  fs::create_directories(deep);
  WriteFileBytes(deep + "/file", "x");
  fs::create_directory_symlink("..", deep + "/up");
  const RunResult run = UpdateLimited("ulimit -n 64", {"--delete", "--store", store(), manifest, folder()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "+ keep.txt\n- deep\n1 entry: 1 made, 0 unchanged, 0 failed; 5 bytes written, 0 from FOLDER, "
                     "5 from stores; 0 chunks needed (0 bytes)\n");
  EXPECT_EQ(Differences(Snapshot(folder()), depot.items), "");
}

// Anything but a regular file at the lock's name is no run's lock: it is replaced, and the
// run goes on.
TEST_F(ManifestUpdateTest, ReplacesWhatIsNoLockAtTheLocksName) {
  Depot depot;
  depot.File("a.txt", "a");
  StoreChunks(store(), depot);
  const std::string manifest = WriteManifest(depot, "m");
  WriteFileBytes(dir_.File("outside"), "outside");
  struct Case {
    const char* what;
    bool posix_only;
    Tree lock;  // below .manifest-update
  };
  const Case cases[] = {
      {"a folder", false, {{"lock", FolderMark}, {"lock/inside", "i"}}},
      {"a link to a file outside", true, {{"lock", "-> ../../outside"}}},
      {"a dangling link", true, {{"lock", "-> nowhere"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.posix_only && !PosixSystem) continue;
    fs::remove_all(folder());
    WriteTree(folder() + "/.manifest-update", c.lock);
    const RunResult run = Update({"--store", store(), manifest, folder()});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, StandardOutputText("+ a.txt\n1 entry: 1 made, 0 unchanged, 0 failed; 1 bytes written, 0 from "
                                          "FOLDER, 1 from stores; 0 chunks needed (0 bytes)\n"));
    EXPECT_EQ(Differences(Snapshot(folder()), depot.items), "");
    EXPECT_EQ(ReadFileBytes(dir_.File("outside")), "outside");
  }
}

// Runs that come and go on one folder at once: each makes its version or stops because
// another holds the lock, and none fails for what another left or took away.
TEST_F(ManifestUpdateTest, RunsAtOnceEachFinishOrFindTheLockTaken) {
  Depot a, b;
  a.File("x.txt", "version a");
  b.File("x.txt", "version b");
  StoreChunks(store(), a);
  StoreChunks(store(), b);
  const std::string manifests[] = {WriteManifest(a, "a.manifest"), WriteManifest(b, "b.manifest")};
  constexpr size_t Runners = 6, RunsEach = 80;
  std::vector<std::vector<RunResult>> results(Runners);
  ParallelFor(Runners, Runners, [&](size_t runner) {
    for (size_t k = 0; k < RunsEach; ++k)
      results[runner].push_back(Update({"--store", store(), manifests[(runner + k) % 2], folder()}));
  });
  const std::string locked = StandardOutputText(std::string("[std::runtime_error]: ") + FolderLockedMessage + "\n");
  size_t finished = 0;
  for (const auto& runs : results) {
    for (const RunResult& run : runs) {
      if (run.exit_status == 0 && run.err.empty()) {
        ++finished;
        continue;
      }
      EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
      EXPECT_EQ(run.err, locked);
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_GT(finished, 0u);
  const RunResult last = Update({"--store", store(), manifests[0], folder()});
  EXPECT_EQ(last.exit_status, 0) << last.err;
  EXPECT_EQ(Differences(Snapshot(folder()), a.items), "");
}

// A FIFO (or a device) at a path that an OLD manifest lists is looked at, never opened: a
// writer waiting for a reader to open it goes on waiting.
TEST_F(ManifestUpdateTest, NeverOpensAPipeWhereAnOldManifestPlacesAChunk) {
  if (!PosixSystem) GTEST_SKIP() << "named pipes are POSIX-only";
  Depot v1, v2;
  v1.File("old.bin", "shared bytes");
  v2.File("new.bin", "shared bytes");
  StoreChunks(store(), v2);
  const std::string old_manifest = WriteManifest(v1, "v1.manifest");
  const std::string new_manifest = WriteManifest(v2, "v2.manifest");
  fs::create_directories(folder());
  const std::string pipe = folder() + "/old.bin", flag = dir_.File("opened");
  ASSERT_TRUE(MakeNamedPipe(pipe));
  // A writer that waits for a reader, then says so.
  ASSERT_EQ(std::system(("sh -c 'exec 3>\"" + pipe + "\"; echo > \"" + flag + "\"' &").c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const RunResult run = Update({"--from", old_manifest, "--store", store(), new_manifest, folder()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "+ new.bin\n1 entry: 1 made, 0 unchanged, 0 failed; 12 bytes written, 0 from FOLDER, 12 from "
                     "stores; 0 chunks needed (0 bytes)\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(PathExists(flag));
  // The writer, still waiting, let go by a reader of our own.
  if (!PathExists(flag)) {
    EXPECT_EQ(std::system(("sh -c 'exec 3<\"" + pipe + "\"'").c_str()), 0);
    for (int wait = 0; wait < 100 && !PathExists(flag); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A --store that is not a folder is a mistake, not a store without chunks: nothing is touched.
TEST_F(ManifestUpdateTest, RefusesAStoreThatIsNotThere) {
  Depot depot;
  depot.File("a.txt", "a");
  const std::string manifest = WriteManifest(depot, "m");
  WriteFileBytes(dir_.File("a-file"), "not a store");
  for (const std::string& store : {dir_.File("no-store"), dir_.File("a-file")}) {
    SCOPED_TRACE(store);
    // The system's own code for what is missing or no folder there (Windows has codes of its
    // own for either).
    int code = 0;
    try {
      RequireFolder(Native(store).c_str(), store);
    } catch (const std::system_error& error) {
      code = error.code().value();
    }
    ASSERT_NE(code, 0);
    if (PosixSystem) {
      EXPECT_EQ(code, store == dir_.File("no-store") ? Codes.missing_file : Codes.file_as_folder);
    }
    for (const char* dry_run : {"--dry-run", "--no-progress"}) {
      const RunResult run = Update({dry_run, "--store", store, manifest, folder()});
      EXPECT_EQ(run.exit_status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, StandardOutputText("[std::system_error:system:" + std::to_string(code) + "]: " + store +
                                            ": " + SystemText(code) + "\n"));
      EXPECT_FALSE(PathExists(folder()));
    }
  }
}

TEST_F(ManifestUpdateTest, NeverWritesThroughALinkThatLeadsOutside) {
  if (!PosixSystem) GTEST_SKIP() << "symbolic links need privileges on Windows";
  const std::string outside = dir_.File("outside");
  WriteTree(outside, {{"x", "outside bytes"}, {"sub/y", "outside y"}});
  const Tree outside_before = Snapshot(outside);
  WriteTree(folder(), {{"evil", "-> " + outside}, {"deep", "-> " + outside}});
  // A hostile manifest that writes under both links.
  Depot depot;
  depot.File("evil/x", "new x");
  depot.Folder("deep/sub");
  depot.File("deep/sub/y", "new y");
  StoreChunks(store(), depot);
  const std::string manifest = WriteManifest(depot, "m");
  const RunResult run = Update({"--store", store(), manifest, folder()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(Differences(Snapshot(outside), outside_before), "");
  EXPECT_EQ(Differences(Snapshot(folder()), depot.items), "");  // the links replaced by folders
}

TEST_F(ManifestUpdateTest, AHardLinkToAFileOutsideKeepsItsBytes) {
  if (!PosixSystem) GTEST_SKIP() << "hard links of a test folder are POSIX-only here";
  const std::string outside = dir_.File("outside.bin");
  WriteFileBytes(outside, "original bytes");
  fs::create_directories(folder());
  fs::create_hard_link(outside, folder() + "/f.bin");
  Depot depot;
  depot.File("f.bin", "new bytes");
  StoreChunks(store(), depot);
  const RunResult run = Update({"--store", store(), WriteManifest(depot, "m"), folder()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(outside), "original bytes");
  EXPECT_EQ(Differences(Snapshot(folder()), depot.items), "");
}

TEST_F(ManifestUpdateTest, RefusesUnfitManifestsBeforeTouchingTheFolder) {
  // `count` names under `prefix`, numbered from 0 in five digits.
  const auto Many = [](const std::string& prefix, size_t count) {
    std::vector<std::string> names;
    for (size_t k = 0; k < count; ++k) {
      std::string number = std::to_string(k);
      names.push_back(prefix + std::string(5 - number.size(), '0') + number);
    }
    return names;
  };
  const auto Joined = [](const std::vector<std::vector<std::string>>& parts) {
    std::vector<std::string> names;
    for (const auto& part : parts) names.insert(names.end(), part.begin(), part.end());
    return names;
  };
  struct Case {
    std::vector<std::string> names;  // files, except a trailing '/' makes a folder
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"ok.txt", "../escape"}, std::string(UnsafeNameMessage) + ": ../escape"},
      {{".manifest-update/x"}, std::string(UnsafeNameMessage) + ": .manifest-update/x"},
      {{".manifest-update"}, std::string(UnsafeNameMessage) + ": .manifest-update"},
      {{"a/b", "a\\b"}, std::string(SamePathMessage) + ": a\\b"},
      {{"a/", "a"}, std::string(SamePathMessage) + ": a"},
      {{"a", "a/b"}, std::string(BelowFileMessage) + ": a/b"},
      // Names enough for the checks to run on many threads: the first mapping at fault is
      // named, whichever fault a later one has.
      {Joined({Many("p/", 20000), {"q", "p\\00003"}, Many("r/", 20000), {"q/x"}}),
       std::string(SamePathMessage) + ": p\\00003"},
      {Joined({Many("p/", 20000), {"q", "q/x"}, Many("r/", 20000), {"p\\00003"}}),
       std::string(BelowFileMessage) + ": q/x"},
      {Joined({Many("p/", 30000), {"r/00007/s"}, Many("r/", 10000)}),
       std::string(BelowFileMessage) + ": r/00007/s"},
  };
  WriteTree(folder(), {{"a", "old a"}, {"ok.txt", "old"}});
  const Tree before = Snapshot(folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Depot depot;
    for (const std::string& name : c.names) {
      if (name.back() == '/')
        AddFolder(depot.payload, name);
      else
        AddFileOf(depot.payload, name, "z");
    }
    const RunResult run = Update({WriteManifest(depot, "m"), folder()});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, StandardOutputText("[std::runtime_error]: " + c.error + "\n"));
    EXPECT_EQ(Differences(Snapshot(folder()), before), "");
  }
  // A FOLDER whose parent is missing.
  Depot fine;
  AddFileOf(fine.payload, "x", "z");
  const RunResult no_parent = Update({WriteManifest(fine, "fine"), dir_.File("no/such/folder")});
  EXPECT_EQ(no_parent.exit_status, 2);
  EXPECT_EQ(no_parent.out, "");
  EXPECT_FALSE(PathExists(dir_.File("no")));
  // Names stored encrypted.
  Depot depot;
  AddFileOf(depot.payload, "x", "z");
  WriteFileBytes(dir_.File("enc"), UnsignedManifestOf(depot.payload, true));
  const RunResult run = Update({dir_.File("enc"), folder()});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, StandardOutputText(dir_.File("enc") + ": [std::runtime_error]: " + EncryptedNamesMessage + "\n"));
  EXPECT_EQ(Differences(Snapshot(folder()), before), "");
  // A refused manifest, NEW or OLD, is named in its error line.
  WriteFileBytes(dir_.File("refused"), UnsignedManifestOf(fine.payload) + "x");
  const std::string good = WriteManifest(fine, "good");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{dir_.File("refused"), folder()},
        std::vector<std::string>{"--from", dir_.File("refused"), good, folder()}}) {
    const RunResult refused = Update(args);
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              StandardOutputText(dir_.File("refused") + ": [std::runtime_error]: " + TrailingBytesMessage + "\n"));
    EXPECT_EQ(Differences(Snapshot(folder()), before), "");
  }
}

TEST_F(ManifestUpdateTest, DryRunChangesNothingAndPrintsThePlan) {
  const TwoVersions versions;
  WriteTree(folder(), versions.v1.items);
  const std::string new_manifest = WriteManifest(versions.v2, "v2.manifest");
  const Tree before = Snapshot(folder());
  // The folders' times too, where the system gives them for folders.
  const FileState folder_state = PosixSystem ? ReadFileState(folder()) : FileState{};
  const FileState data_state = PosixSystem ? ReadFileState(folder() + "/data") : FileState{};

  Json document;
  const RunResult run = UpdateJson({"--dry-run", "--delete", new_manifest, folder()}, document);
  EXPECT_EQ(run.exit_status, 1);
  // Without --from and a store: levels.pak could be made from its own bytes; the changed
  // chunk of bin/tool, moved.pak (in levels.pak, which is not intact) and new.bin are to be
  // fetched, and while they fail nothing would be put in place.
  EXPECT_EQ(document["entries"], Json::parse(R"({"total":6,"made":0,"unchanged":2,"failed":3})"));
  EXPECT_EQ(run.err, StandardOutputText("manifest-update: 1 entry ready" + std::string(HeldBackMessage) + "\n"));
  EXPECT_EQ(document["fetch"].size(), 1u + 4u + 3u) << run.out;
  EXPECT_EQ(document["deleted"], Json::array());
  EXPECT_EQ(Differences(Snapshot(folder()), before), "");
  if (PosixSystem) {
    EXPECT_EQ(ReadFileState(folder()), folder_state);
    EXPECT_EQ(ReadFileState(folder() + "/data"), data_state);
  }
  EXPECT_FALSE(PathExists(folder() + "/.manifest-update"));

  // A missing FOLDER stays missing.
  const RunResult missing = Update({"--dry-run", new_manifest, dir_.File("nothing")});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_FALSE(PathExists(dir_.File("nothing")));
}

// --summary: the text is the summary line alone; the JSON object is the full one without
// "made" and "deleted", its other members the same and in the same order.
TEST_F(ManifestUpdateTest, SummaryLeavesOutTheLinesOfEntriesAndRemovals) {
  const TwoVersions versions;
  WriteTree(folder(), versions.v1.items);
  const std::string old_manifest = WriteManifest(versions.v1, "v1.manifest");
  const std::string new_manifest = WriteManifest(versions.v2, "v2.manifest");
  StoreChunks(store(), versions.v2);
  const std::vector<std::string> args = {"--delete", "--from", old_manifest, "--store", store(), new_manifest, folder()};

  std::vector<std::string> dry = args;
  dry.insert(dry.begin(), "--dry-run");
  Json full, summary;
  UpdateJson(dry, full);
  dry.insert(dry.begin(), "--summary");
  const RunResult summary_run = UpdateJson(dry, summary);
  EXPECT_EQ(summary_run.exit_status, 0) << summary_run.err;
  ASSERT_FALSE(full["made"].empty());
  ASSERT_FALSE(full["deleted"].empty());
  full.erase("made");
  full.erase("deleted");
  EXPECT_EQ(summary.dump(), full.dump());

  std::vector<std::string> text = args;
  text.insert(text.begin(), "--summary");
  const RunResult run = Update(text);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, StandardOutputText("6 entries: 4 made, 2 unchanged, 0 failed; 16192 bytes written, 12168 from FOLDER, "
                                        "4024 from stores; 0 chunks needed (0 bytes)\n"));
  EXPECT_EQ(Differences(Snapshot(folder()), versions.v2.items), "");

  // A failure is counted in the summary line, not listed.
  fs::remove_all(store());
  const RunResult failed = Update({"--summary", new_manifest, dir_.File("fresh")});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.out.find("!"), std::string::npos) << failed.out;
}

TEST_F(ManifestUpdateTest, ASecondRunStopsWhileTheFirstHoldsTheLock) {
  Depot depot;
  depot.File("a.txt", "a");
  StoreChunks(store(), depot);
  const std::string manifest = WriteManifest(depot, "m");
  fs::create_directories(folder() + "/.manifest-update");
  {
    // The lock as a run holds it.
    const FolderTree tree(Native(folder()), false);
    const TreeLock lock = tree.TryLock({Native(".manifest-update"), Native("lock")});
    ASSERT_TRUE(lock.held());
    const RunResult run = Update({"--store", store(), manifest, folder()});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, StandardOutputText(std::string("[std::runtime_error]: ") + FolderLockedMessage + "\n"));
    EXPECT_FALSE(PathExists(folder() + "/a.txt"));
  }
  const RunResult run = Update({"--store", store(), manifest, folder()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(Differences(Snapshot(folder()), depot.items), "");
}

// A pair of versions big enough that a run takes a while, in which most chunks of version 2
// are only in version 1's files, some of them in files that version 2 replaces.
struct KillVersions {
  Depot v1, v2;
  KillVersions() {
    for (int i = 0; i < 12; ++i) {
      const std::string a = PatternBytes(256 << 10, 100 + i), b = PatternBytes(256 << 10, 200 + i);
      v1.File("d/f" + std::to_string(i), a + b, 64 << 10);
      // Version 2 swaps the halves between neighbours and adds a fresh piece.
      const std::string next = PatternBytes(256 << 10, 100 + (i + 1) % 12);
      v2.File("d/f" + std::to_string(i), next + PatternBytes(64 << 10, 300 + i) + b, 64 << 10);
    }
    v2.File("d/new", PatternBytes(1 << 20, 400), 64 << 10);
  }
};

TEST_F(ManifestUpdateTest, AKilledRunLeavesEveryFileOldOrNewAndARerunFinishes) {
  const KillVersions versions;
  const std::string old_manifest = WriteManifest(versions.v1, "v1.manifest");
  const std::string new_manifest = WriteManifest(versions.v2, "v2.manifest");
  std::vector<std::string> in_v1;
  for (const auto& entry : versions.v1.payload.mappings())
    for (const auto& chunk : entry.chunks()) in_v1.push_back(chunk.sha());
  StoreChunks(store(), versions.v2, in_v1);
  const std::vector<std::string> args = {"--no-progress", "--from", old_manifest, "--store", store(), new_manifest,
                                         folder()};
  std::vector<NativePath> native_args;
  for (const std::string& arg : args) native_args.push_back(Native(arg));

  // How long a whole run takes, to spread the kills over it.
  WriteTree(folder(), versions.v1.items);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunBuiltProgram("manifest-update", args).exit_status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

  std::mt19937 random(12345);
  int killed = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(folder());
    WriteTree(folder(), versions.v1.items);
    // Kills at random points, each run killed again until one ends of itself.
    for (int kill = 0; kill < 4; ++kill) {
      const long delay = std::uniform_int_distribution<long>(0, whole.count() * 5 / 4)(random);
      const bool was_killed = RunProgramKilledAfter(ProgramExecutable("manifest-update"), native_args, delay);
      killed += was_killed;
      for (const auto& [path, contents] : Snapshot(folder())) {
        if (path.rfind(".manifest-update", 0) == 0 || contents == FolderMark) continue;
        const auto old_item = versions.v1.items.find(path);
        const auto new_item = versions.v2.items.find(path);
        const bool is_old = old_item != versions.v1.items.end() && old_item->second == contents;
        const bool is_new = new_item != versions.v2.items.end() && new_item->second == contents;
        EXPECT_TRUE(is_old || is_new) << path;
      }
      if (!was_killed) break;
    }
    const RunResult rerun = RunBuiltProgram("manifest-update", args);
    EXPECT_EQ(rerun.exit_status, 0) << rerun.out << rerun.err;
    EXPECT_EQ(Differences(Snapshot(folder()), versions.v2.items), "");
  }
  EXPECT_GT(killed, 0);
}

// An install killed at random points: what it staged, complete or not, is taken by the next
// run without a store, which needs exactly the chunks that no staged copy holds intact; a run
// with the store then reads those from it and nothing else.
TEST_F(ManifestUpdateTest, AKilledInstallLeavesStagedChunksThatTheNextRunsTake) {
  Depot depot;
  for (int i = 0; i < 12; ++i) depot.File("f" + std::to_string(i), PatternBytes(2 << 20, 500 + i), 64 << 10);
  const std::string manifest = WriteManifest(depot, "m");
  StoreChunks(store(), depot);
  const std::vector<std::string> args = {"--no-progress", "--store", store(), manifest, folder()};
  std::vector<NativePath> native_args;
  for (const std::string& arg : args) native_args.push_back(Native(arg));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunBuiltProgram("manifest-update", args).exit_status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

  std::mt19937 random(2027);
  int checked = 0;
  long span = whole.count();  // kills fall within it; halved after a round that no kill reached
  for (int round = 0; round < 12 && checked < 6; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(folder());
    // One kill or two in a row, as a user who stops a run, starts it and stops it again.
    bool killed = false;
    for (int kill = 0; kill <= round % 2; ++kill) {
      const long delay = std::uniform_int_distribution<long>(span / 10, span * 9 / 10)(random);
      killed = RunProgramKilledAfter(ProgramExecutable("manifest-update"), native_args, delay);
    }
    if (!killed) {
      span /= 2;
      continue;
    }
    ++checked;
    // The chunks that neither FOLDER nor a staged copy holds intact at their offsets.
    std::set<std::string> lacking;
    uint64_t lacking_bytes = 0;
    for (const auto& entry : depot.payload.mappings()) {
      const std::string& contents = depot.items.at(entry.filename());
      const std::string at_name = folder() + "/" + entry.filename();
      if (PathExists(at_name) && ReadFileBytes(at_name) == contents) continue;
      const std::string staged = folder() + "/" + StagedAt(StagedName(FoldedName(entry.filename())));
      std::string copy;
      if (PathExists(staged))
        copy = ReadFileBytes(staged);
      else if (PathExists(staged + StagedPartSuffix))
        copy = ReadFileBytes(staged + StagedPartSuffix);
      for (const auto& chunk : entry.chunks()) {
        if (copy.size() >= chunk.offset() + chunk.cb_original() &&
            Sha1Bytes(std::string_view(copy).substr(chunk.offset(), chunk.cb_original())) == chunk.sha())
          continue;
        lacking.insert(HexText(chunk.sha()));
        lacking_bytes += chunk.cb_original();
      }
    }
    Json plan;
    const RunResult dry = UpdateJson({"--dry-run", manifest, folder()}, plan);
    EXPECT_EQ(dry.exit_status, lacking.empty() ? 0 : 1);
    std::set<std::string> fetch;
    for (const Json& chunk : plan["fetch"]) fetch.insert(chunk["sha"].get<std::string>());
    EXPECT_EQ(fetch, lacking);
    // A real run without a store takes the same and keeps what it staged.
    Json without;
    const RunResult no_store = UpdateJson({manifest, folder()}, without);
    EXPECT_EQ(no_store.exit_status, lacking.empty() ? 0 : 1) << no_store.err;
    EXPECT_EQ(without["fetch"].size(), lacking.size());
    Json with;
    const RunResult finish = UpdateJson({"--store", store(), manifest, folder()}, with);
    EXPECT_EQ(finish.exit_status, 0) << finish.err;
    EXPECT_EQ(with["bytes_from_store"], lacking_bytes);
    EXPECT_EQ(Differences(Snapshot(folder()), depot.items), "");
  }
  EXPECT_GT(checked, 0);
}

// A rename into place that fails keeps the entry's staged copy, which may hold the only copy
// of moved bytes: OLD has a = "A" and c = "C", NEW swaps them; a's rename fails, c is
// replaced, and once the user mends the cause a run without any store finishes.
TEST_F(ManifestUpdateTest, AFailedRenameKeepsTheStagedCopyForTheNextRun) {
  if (!PosixSystem) GTEST_SKIP() << "immutable files and folders without write permission are POSIX-only here";
  struct Case {
    const char* what;
    const char* a;  // the path of a
    std::string error;
  };
  // The case that may skip the rest comes last.
  for (const Case& c : {Case{"a folder the user may not write", "sub/a", SystemText(EACCES)},
                        Case{"an immutable file", "a", SystemText(EPERM)}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder());
    Depot v1, v2;
    v1.File(c.a, "A");
    v1.File("c", "C");
    v2.File(c.a, "C");
    v2.File("c", "A");
    const std::string old_manifest = WriteManifest(v1, "v1"), new_manifest = WriteManifest(v2, "v2");
    WriteTree(folder(), v1.items);
    const std::string a = folder() + "/" + c.a;
    std::vector<std::string> prefix;  // the command that runs manifest-update
    std::string mend;
    const bool immutable = std::string(c.a) == "a";
    if (immutable) {
      if (RunProgram("/usr/bin/chattr", {Native("+i"), Native(a)}).exit_status != 0)
        GTEST_SKIP() << "chattr +i is refused here (not root, or a file system without the flag)";
    } else {
      fs::permissions(folder() + "/sub", fs::perms(0555));
      if (RunningAsRoot()) {
        // Root writes any folder: the run is made by an unprivileged user that owns the tree.
        if (!PathExists("/usr/bin/setpriv")) GTEST_SKIP() << "root, and no setpriv to run as another user";
        ASSERT_EQ(RunProgram("/bin/chown", {Native("-R"), Native("65534:65534"), Native(dir_.path)}).exit_status, 0);
        fs::permissions(dir_.path, fs::perms(0755));
        prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", ProgramExecutable("manifest-update").string()};
      }
    }
    const auto run = [&](const std::vector<std::string>& args) {
      if (prefix.empty()) return Update(args);
      std::vector<NativePath> all;
      for (const std::string& arg : prefix) all.push_back(Native(arg));
      all.push_back(Native("--no-progress"));
      for (const std::string& arg : args) all.push_back(Native(arg));
      return RunProgram("/usr/bin/setpriv", all);
    };
    const RunResult first = run({"--from", old_manifest, new_manifest, folder()});
    if (immutable) RunProgram("/usr/bin/chattr", {Native("-i"), Native(a)});
    EXPECT_EQ(first.exit_status, 1) << first.err;
    EXPECT_EQ(first.out, StandardOutputText("! " + std::string(c.a) + ": " + c.error +
                                            "\n~ c\n2 entries: 1 made, 0 unchanged, 1 failed; 2 bytes written, 2 from "
                                            "FOLDER, 0 from stores; 0 chunks needed (0 bytes)\n"));
    EXPECT_EQ(ReadFileBytes(a), "A");
    EXPECT_EQ(ReadFileBytes(folder() + "/c"), "A");
    if (!immutable) fs::permissions(folder() + "/sub", fs::perms(0755));
    const RunResult second = run({"--from", old_manifest, new_manifest, folder()});
    EXPECT_EQ(second.exit_status, 0) << second.out << second.err;
    EXPECT_EQ(Differences(Snapshot(folder()), v2.items), "");
  }
}

TEST_F(ManifestUpdateTest, AFullDiskEndsTheRunWithEveryFileWhole) {
  fs::create_directories(folder());
  const SmallFileSystem small(folder(), 1 << 20);
  if (!small.mounted()) GTEST_SKIP() << small.why;
  // The new bytes come from a store, or from the file itself, copied by the system (where
  // a write that fails must not pass for a place that does not hold the chunk).
  struct Case {
    const char* what;
    bool from_own_bytes;
  };
  for (const Case& c : {Case{"from a store", false}, Case{"from the file itself", true}}) {
    Depot v1, v2;
    std::vector<std::string> in_v1;
    if (c.from_own_bytes) {
      // The new version is the old one cut short: every chunk is in the file, none in a store.
      v1.File("a.bin", PatternBytes(640 << 10, 1), 64 << 10);
      v2.File("a.bin", PatternBytes(576 << 10, 1), 64 << 10);
      for (const auto& chunk : v1.payload.mappings(0).chunks()) in_v1.push_back(chunk.sha());
    } else {
      v1.File("a.bin", PatternBytes(300 << 10, 1), 64 << 10);
      v1.File("b.bin", PatternBytes(300 << 10, 2), 64 << 10);
      v2.File("a.bin", PatternBytes(700 << 10, 3), 64 << 10);
      v2.File("b.bin", PatternBytes(700 << 10, 4), 64 << 10);
    }
    fs::remove_all(store());
    fs::create_directories(store());
    StoreChunks(store(), v2, in_v1);
    fs::remove_all(folder() + "/a.bin");
    fs::remove_all(folder() + "/b.bin");
    WriteTree(folder(), v1.items);
    const std::string manifest = WriteManifest(v2, "v2.manifest");
    const RunResult run = Update({"--store", store(), manifest, folder()});
    EXPECT_EQ(run.exit_status, 2) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << c.what << ": " << run.err;
    // What was staged stays for the next run, which takes what of it is intact.
    Tree left = Snapshot(folder());
    EXPECT_EQ(left.count(".manifest-update/lock"), 1u) << c.what;
    for (auto item = left.begin(); item != left.end();)
      item = item->first.rfind(".manifest-update", 0) == 0 ? left.erase(item) : std::next(item);
    EXPECT_EQ(Differences(left, v1.items), "") << c.what;
    fs::remove_all(folder() + "/.manifest-update");
  }
}

// A file's unchanged chunks and chunks that another file holds are taken in one copy by the
// system per run of them, cloned where the file system shares blocks; each is checked, and a
// chunk whose bytes in FOLDER are damaged comes from the store instead, in both files.
TEST_F(ManifestUpdateTest, RunsOfChunksAreCopiedOrClonedByTheSystemAndEachChecked) {
  constexpr size_t Block = 4096;
  const std::string old_big = PatternBytes(64 * Block, 11);
  std::string new_big = old_big;
  new_big[10 * Block + 7] ^= 1;
  new_big += PatternBytes(Block, 12);
  Depot v1, v2;
  v1.File("big.bin", old_big, Block);
  v2.File("big.bin", new_big, Block);
  v2.File("copy.bin", old_big.substr(16 * Block, 32 * Block), Block);  // chunks that v1 places in big.bin
  Tree on_disk = v1.items;
  on_disk["big.bin"][20 * Block + 1] ^= 1;
  const std::string old_manifest = WriteManifest(v1, "v1.manifest");
  const std::string new_manifest = WriteManifest(v2, "v2.manifest");
  for (const size_t chunk : {size_t{10}, size_t{20}, size_t{64}})
    WriteStoreFile(store(), ChunkSha(new_big, chunk * Block, Block), Compress(new_big.substr(chunk * Block, Block)));

  fs::create_directories(folder());
  const SharingFileSystem sharing(dir_.File("sharing"));
  std::vector<std::string> folders = {folder()};
  if (sharing.mounted())
    folders.push_back(dir_.File("sharing/folder"));
  else
    std::cout << "[ NOTE ] only copies, no clones: " << sharing.why << "\n";
  for (const std::string& root : folders) {
    WriteTree(root, on_disk);
    Json document;
    const RunResult run = UpdateJson({"--from", old_manifest, "--store", store(), new_manifest, root}, document);
    EXPECT_EQ(run.exit_status, 0) << root << ": " << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(document["entries"], Json::parse(R"({"total":2,"made":2,"unchanged":0,"failed":0})")) << root;
    // Chunks 10, 20 and 64 of big.bin, and copy.bin's chunk 4, which is big.bin's chunk 20.
    EXPECT_EQ(document["bytes_from_store"], 4 * Block) << root;
    EXPECT_EQ(document["bytes_from_folder"], (65 - 3 + 32 - 1) * Block) << root;
    EXPECT_EQ(Differences(Snapshot(root), v2.items), "") << root;
  }
}

}  // namespace
