// Runs the built manifest-verify on folders and manifests made here and checks all that a
// user sees: the exit status, both output streams, and that nothing was written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "support/depot_builder.h"
#include "support/manifest_builder.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A depot of every kind of entry: folders, files of one and of several chunks, an empty
// file, and a file whose chunks are 1000 bytes apart in a file of 3000.
class ManifestVerifyTest : public testing::Test {
 protected:
  // The order of these entries matters: tests name them by index (0 "bin", 1 "bin/tool", 2
  // "data/", 3 levels.pak, 4 empty.txt, 5 readme.txt), and whatever a test adds starts at 6. The
  // sizes add up to 5000 + 4096 + 0 + 6 = 9102 bytes, the 8.9 KiB of the summary lines. An entry
  // put in here would shift all of these numbers.
  void SetUp() override {
    AddFolder(payload_, "bin");
    AddFile("bin/tool", PatternBytes(5000, 1), 1024, 0x20);
    AddFolder(payload_, "data/");  // one trailing separator is ignored
    AddFile("data\\levels.pak", PatternBytes(4096, 2), 1024);  // a Windows separator
    AddFile("data/empty.txt", "");
    AddFile("readme.txt", "hello\n", 4096);
  }

  // A file entry whose file WriteDepot writes.
  ContentManifestPayload_FileMapping* AddFile(const std::string& name, const std::string& contents,
                                              uint32_t chunk_size = 1024, uint32_t flags = 0) {
    // The manifest keeps the name as given, while the disk path gets forward slashes. Otherwise
    // WriteDepot would make one file called "data\levels.pak" on POSIX instead of levels.pak in
    // data.
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    // Adding a path a second time replaces its contents here but still appends another entry to
    // payload_. A test that adds the same name in every round therefore has to delete the old
    // entry itself.
    files_[path] = contents;
    return AddFileOf(payload_, name, contents, chunk_size, flags);
  }

  // Writes the depot as it should be: the folders of the folder entries, and the files of
  // AddFile.
  void WriteDepot() {
    // Starting from nothing undoes the damage of an earlier round. It also removes links and extra
    // files, so a test must create those after this call.
    fs::remove_all(depot());
    fs::create_directories(depot());
    // Only folder entries and the files in files_ reach the disk. Entries made by AddFileOf or
    // AddEntry alone stay without a file, which is how tests get missing files and names that
    // could not be created.
    for (const auto& entry : payload_.mappings())
      if (entry.flags() & 0x40) fs::create_directories(depot() + "/" + entry.filename());
    for (const auto& [path, contents] : files_) {
      // A file may lie in a folder that has no entry of its own, so its parent is made here. For a
      // file at the top the parent is the depot itself, and nothing happens.
      fs::create_directories((fs::path(depot()) / path).parent_path());
      WriteFileBytes(depot() + "/" + path, contents);
    }
  }

  // The depot is a subfolder, so the manifest and the files that tests put beside it are outside
  // the checked folder, yet still within what Snapshot sees.
  std::string depot() const { return dir_.File("depot"); }

  // Every path under the test's folder with its contents (a link's target, a folder's
  // nothing), to show that a run wrote, moved and removed nothing.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> items;
    // The iterator does not descend into links to folders, so such a link is recorded once and
    // cannot lead the walk out of the folder or into a loop. The map sorts the paths, which makes
    // two snapshots comparable whatever order the system lists them in.
    for (const auto& item : fs::recursive_directory_iterator(dir_.path)) {
      const std::string path = item.path().string();
      // This has to come before the test for a regular file, which follows links: a link to a file
      // would otherwise be recorded as the contents of its target.
      if (item.is_symlink())
        items[path] = "-> " + fs::read_symlink(item.path()).string();
      else if (item.is_regular_file())
        items[path] = ReadFileBytes(item.path());
      else
        items[path] = "folder";
    }
    return items;
  }

  // The manifest is written anew from payload_ at each call, so changes to the entries count even
  // after WriteDepot, while the depot is left as the test arranged it. Options go before the two
  // paths.
  RunResult Verify(std::vector<std::string> options = {}) {
    const std::string manifest = dir_.File("m");
    WriteFileBytes(manifest, UnsignedManifestOf(payload_));
    options.push_back(manifest);
    options.push_back(depot());
    return RunBuiltProgram("manifest-verify", options);
  }

  // Runs with --json and checks the whole outcome: `problems` and the exit status they give.
  void ExpectProblems(const Json& problems, std::vector<std::string> options = {}) {
    options.insert(options.begin(), "--json");
    const RunResult run = Verify(options);
    const Json result = Json::parse(run.out);
    // The problems are compared as an array, so their order counts as well as their contents:
    // callers list them in the order of the entries.
    EXPECT_EQ(result["problems"], problems) << run.out;
    EXPECT_EQ(result["entries"], payload_.mappings_size());
    // This holds because an entry has at most one problem. With 18 entries and 5 problems, 13 must
    // be intact. The cast keeps the subtraction in signed numbers.
    EXPECT_EQ(result["intact"], payload_.mappings_size() - static_cast<int>(problems.size()));
    EXPECT_EQ(run.exit_status, problems.empty() ? 0 : 1);
    EXPECT_EQ(run.err, "");
  }

  // Entries in stored order. Tests edit them directly, and the change takes effect at the next
  // Verify.
  ContentManifestPayload payload_;
  std::map<std::string, std::string> files_;  // path under the depot: contents
  TempDir dir_;
};

TEST_F(ManifestVerifyTest, IntactDepotInBothForms) {
  WriteDepot();
  // Verify writes the same bytes to the same path. Without this line the manifest would be missing
  // from the first snapshot and the comparison at the end would fail.
  WriteFileBytes(dir_.File("m"), UnsignedManifestOf(payload_));
  const auto before = Snapshot();
  RunResult run = Verify();
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, StandardOutputText("6 entries checked: 6 intact, 0 with problems; 8.9 KiB hashed\n"));
  EXPECT_EQ(run.err, "");
  run = Verify({"--json", "--no-progress"});
  EXPECT_EQ(run.exit_status, 0);
  const Json expected = {{"entries", 6}, {"intact", 6}, {"bytes_checked", 5000 + 4096 + 6}, {"problems", Json::array()}};
  // Comparing the text rather than the parsed value also fixes the order of the keys, which
  // ordered_json keeps as inserted, and the single line break at the end.
  EXPECT_EQ(run.out, StandardOutputText(expected.dump() + "\n"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ManifestVerifyTest, EachProblemOfTheDiskIsFoundAndNamed) {
  struct Case {
    const char* what;
    // Changes the freshly written depot on the disk; the manifest stays the same in all cases.
    std::function<void(const std::string& depot)> damage;
    Json problem;
  };
  const Case cases[] = {
      {"a file removed", [](const std::string& d) { fs::remove(d + "/bin/tool"); },
       {{"index", 1}, {"name", "bin/tool"}, {"kind", "missing"}}},
      {"a folder on the way missing", [](const std::string& d) { fs::remove_all(d + "/data"); },
       {{"index", 2}, {"name", "data/"}, {"kind", "missing"}}},
      {"a folder where a file should be",
       [](const std::string& d) {
         // The file has to go first, since a folder cannot be created where a file stands.
         fs::remove(d + "/readme.txt");
         fs::create_directory(d + "/readme.txt");
       },
       {{"index", 5}, {"name", "readme.txt"}, {"kind", "not_a_file"}}},
      {"a file where a folder should be",
       [](const std::string& d) {
         fs::remove_all(d + "/bin");
         WriteFileBytes(d + "/bin", "x");
       },
       {{"index", 0}, {"name", "bin"}, {"kind", "not_a_folder"}}},
      {"a file cut short", [](const std::string& d) { fs::resize_file(d + "/bin/tool", 4999); },
       {{"index", 1}, {"name", "bin/tool"}, {"kind", "size"}, {"expected", 5000}, {"found", 4999}}},
      {"bytes changed in the second and last chunks",
       [](const std::string& d) {
         // The length stays 5000, so only the hashes can tell. Byte 1500 lies in the second chunk
         // (1024 to 2047) and byte 4999 in the fifth, which starts at 4096 and holds the remaining
         // 5000 - 4096 = 904 bytes. The three chunks between and before them must not be reported.
         std::string bytes = ReadFileBytes(d + "/bin/tool");
         bytes[1500] ^= 1;
         bytes[4999] ^= 1;
         WriteFileBytes(d + "/bin/tool", bytes);
       },
       {{"index", 1},
        {"name", "bin/tool"},
        {"kind", "damaged"},
        {"chunks", {{{"offset", 1024}, {"size", 1024}}, {{"offset", 4096}, {"size", 904}}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteDepot();
    c.damage(depot());
    // The other problems a damage brings (the files of a missing folder) follow it.
    const RunResult run = Verify({"--json"});
    const Json result = Json::parse(run.out);
    // An assertion that ends the test, because taking element 0 of an empty constant array is
    // undefined.
    ASSERT_FALSE(result["problems"].empty()) << run.out;
    // Only the first problem is compared. Removing data, for instance, also takes away the files
    // of entries 3 and 4, whose problems come after that of entry 2.
    EXPECT_EQ(result["problems"][0], c.problem);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(ManifestVerifyTest, ChunksDecideWhenTheyTileTheFileAndTheWholeFileOtherwise) {
  // In chunks of 1000 this gives three, at offsets 0, 1000 and 2000. The cases below change that
  // layout in the manifest entry and leave the length of the file at 3000.
  const std::string bytes = PatternBytes(3000, 7);
  struct Case {
    const char* what;
    // Edits the entry after AddFile has filled it with right hashes, so each case departs from a
    // correct entry in just the way it names.
    std::function<void(ContentManifestPayload_FileMapping&)> edit;
    size_t flip;  // the offset of a byte changed on the disk, or 0 for none
    Json problem;  // null when intact
  };
  // The outcome when only the hash of the whole file shows the damage: it cannot be placed, so the
  // list of chunks is empty and whole_file says why.
  const Json whole_file = {{"index", 6}, {"name", "odd.bin"}, {"kind", "damaged"}, {"chunks", Json::array()},
                           {"whole_file", true}};
  const Case cases[] = {
      {"chunks stored out of order still tile",
       [](auto& e) { e.mutable_chunks()->SwapElements(0, 2); }, 0, nullptr},
      {"a gap: the whole file decides, and it is intact",
       [](auto& e) { e.mutable_chunks()->RemoveLast(); }, 0, nullptr},
      {"a gap over the damage: the whole file decides", [](auto& e) { e.mutable_chunks()->RemoveLast(); },
       2500, whole_file},
      {"a chunk without a 20-byte SHA-1 proves nothing; the whole file decides",
       [](auto& e) { e.mutable_chunks(1)->set_sha("short"); }, 1500, whole_file},
      {"an overlap: no chunk is read, the whole file decides",
       [](auto& e) { *e.add_chunks() = e.chunks(2); }, 2500, whole_file},
      {"an overlap over intact bytes", [](auto& e) { *e.add_chunks() = e.chunks(2); }, 0, nullptr},
      {"an overlap with no whole-file SHA-1: the size decides",
       [](auto& e) {
         *e.add_chunks() = e.chunks(2);
         // With the chunks unusable and no hash of the whole file, nothing is left that could show
         // the changed byte at 2500. The length is right, so the entry counts as intact.
         e.clear_sha_content();
       },
       2500, nullptr},
      {"an overlap and a chunk outside the file: that chunk is damaged",
       [](auto& e) {
         *e.add_chunks() = e.chunks(2);
         // The chunk now runs from 2500 to 3500, past the end at 3000. That alone is reported as
         // damage, although no byte on the disk was changed and the other chunks overlap.
         e.mutable_chunks(1)->set_offset(2500);
       },
       0,
       {{"index", 6}, {"name", "odd.bin"}, {"kind", "damaged"}, {"chunks", {{{"offset", 2500}, {"size", 1000}}}}}},
      {"a chunk that claims 4 GiB at the end of the file lies outside it",
       [](auto& e) { e.mutable_chunks(1)->set_cb_original(0xFFFFFFFF); }, 0,
       {{"index", 6}, {"name", "odd.bin"}, {"kind", "damaged"},
        {"chunks", {{{"offset", 1000}, {"size", 4294967295u}}}}}},
      {"neither chunks nor a whole-file SHA-1: the size decides",
       [](auto& e) {
         e.clear_chunks();
         e.clear_sha_content();
       },
       2500, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the entry of the round before, so that odd.bin has index 6 each time. In the first
    // round there are 6 entries and nothing is deleted.
    payload_.mutable_mappings()->DeleteSubrange(6, payload_.mappings_size() - 6);
    c.edit(*AddFile("odd.bin", bytes, 1000));
    WriteDepot();
    std::string disk = bytes;
    // Flipping one bit changes the byte whatever its value and keeps the length, so no case fails
    // by size alone.
    if (c.flip != 0) disk[c.flip] ^= 0x80;
    WriteFileBytes(depot() + "/odd.bin", disk);
    ExpectProblems(c.problem.is_null() ? Json::array() : Json::array({c.problem}));
  }
}

TEST_F(ManifestVerifyTest, OverlappingChunksReadNoMoreThanTheFile) {
  // A thousand chunks of the whole file, one on another: the file is read once.
  const std::string bytes = PatternBytes(3000, 7);
  auto* entry = AddFile("odd.bin", bytes, 3000);
  // Together with the chunk from AddFile this makes 1000 chunks, each covering bytes 0 to 2999.
  for (int i = 0; i < 999; ++i) *entry->add_chunks() = entry->chunks(0);
  WriteDepot();
  const RunResult run = Verify({"--json"});
  const Json result = Json::parse(run.out);
  // The odd file adds its 3000 bytes once. Reading chunk by chunk would add 1000 times 3000, three
  // million.
  EXPECT_EQ(result["bytes_checked"], 5000 + 4096 + 6 + 3000) << run.out;
  EXPECT_EQ(result["problems"], Json::array());
  EXPECT_EQ(run.exit_status, 0);
}

TEST_F(ManifestVerifyTest, AnEmptyFileWithNoChunksIsIntactWhateverItsHash) {
  for (const std::string& sha : {std::string(20, '\0'), std::string("any"), Sha1Bytes("x")}) {
    payload_.mutable_mappings(4)->set_sha_content(sha);  // data/empty.txt
    WriteDepot();
    ExpectProblems(Json::array());
  }
}

TEST_F(ManifestVerifyTest, LinksThatLeadOutOfTheFolderAreNotFollowed) {
  if (!PosixSystem) GTEST_SKIP() << "needs POSIX symbolic links";
  // Files outside the depot that the names below would reach through the links, with the
  // contents the manifest gives them.
  fs::create_directories(dir_.File("away"));
  WriteFileBytes(dir_.File("away/secret"), "hello\n");
  // Each link entry is followed by a file entry whose path runs through it or equals it. The files
  // are added with AddFileOf so that WriteDepot leaves these paths free for the links made below.
  AddLink(payload_, "etc", "/etc");
  AddFileOf(payload_, "etc/shadow", "x");
  AddLink(payload_, "up", "../away");
  AddFileOf(payload_, "up/secret", "hello\n", 4096);
  AddLink(payload_, "abs", dir_.File("away"));
  AddFileOf(payload_, "abs/secret", "hello\n", 4096);
  AddLink(payload_, "bin/up", "../../away/secret");
  AddFileOf(payload_, "bin/up", "hello\n", 4096);  // the same path as a file entry
  // Links that stay inside are followed.
  AddLink(payload_, "inner", "bin/../data");
  AddFileOf(payload_, "inner/levels.pak", PatternBytes(4096, 2), 1024);
  WriteDepot();
  AddFolder(payload_, "abs/");  // after WriteDepot, which would make them folders
  AddFolder(payload_, "inner");
  fs::create_symlink("/etc", depot() + "/etc");
  fs::create_symlink("../away", depot() + "/up");
  fs::create_symlink(dir_.File("away"), depot() + "/abs");
  fs::create_symlink("../../away/secret", depot() + "/bin/up");
  // The target contains ".." but resolves to data within the depot. What counts is where a link
  // leads, not how its target is spelled.
  fs::create_symlink("bin/../data", depot() + "/inner");
  const auto outside = [](int index, const char* name) {
    return Json{{"index", index}, {"name", name}, {"kind", "outside"}};
  };
  // The link entries themselves (6, 8, 10, 12 and 14) are intact, because only their stored
  // targets are compared. Just the file and folder entries that would have to pass through an
  // outward link are reported.
  ExpectProblems({outside(7, "etc/shadow"), outside(9, "up/secret"), outside(11, "abs/secret"),
                  outside(13, "bin/up"), outside(16, "abs/")});
  const RunResult run = Verify();
  // Of the added entries only inner/levels.pak is hashed: 9102 + 4096 = 13198 bytes, or 12.9 KiB.
  // Had one of the outside files been read as well, the 6 bytes would not show here, but its entry
  // would no longer be listed as a problem.
  EXPECT_EQ(run.out, StandardOutputText("etc/shadow: leads outside the folder, not opened\n"
                                        "up/secret: leads outside the folder, not opened\n"
                                        "abs/secret: leads outside the folder, not opened\n"
                                        "bin/up: leads outside the folder, not opened\n"
                                        "abs/: leads outside the folder, not opened\n"
                                        "18 entries checked: 13 intact, 5 with problems; 12.9 KiB hashed\n"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 1);

  // The user's own links, followed wherever they lead.
  payload_.mutable_mappings()->DeleteSubrange(6, 2);  // /etc/shadow is no file of the test's
  // Sixteen entries remain. The files behind the links have the contents the manifest gives, so
  // following the links makes every one of them intact, the folder entry "abs/" included.
  ExpectProblems(Json::array(), {"--follow-links"});
}

TEST_F(ManifestVerifyTest, UnsafeNamesAreNeverOpened) {
  // Each names a file that exists, with the right contents, outside the depot or not as
  // a file of it: none may count as intact.
  WriteDepot();
  WriteFileBytes(dir_.File("outside"), "hello\n");
  // The explicit length of 12 keeps the null character and the "x" after it; without it the string
  // would end as plain "readme.txt", a good name. "bin//" differs from the accepted "data/" in
  // SetUp by its second separator. The names with a colon are refused on every system, not just
  // where a colon has a meaning.
  const std::vector<std::string> names = {"../outside", "/outside", "\\outside", "bin/../../outside",
                                          "bin//tool", "./readme.txt", "bin/./tool", "", "c:outside",
                                          "readme.txt:stream", std::string("readme.txt\0x", 12), "bin//"};
  for (const std::string& name : names) AddFileOf(payload_, name, "hello\n", 4096);
  Json problems = Json::array();
  // The names were added after the six entries of SetUp, so they have the indexes 6 to 17.
  for (size_t i = 0; i < names.size(); ++i)
    problems.push_back({{"index", 6 + i}, {"name", names[i]}, {"kind", "unsafe_name"}});
  ExpectProblems(problems);
}

TEST_F(ManifestVerifyTest, LinksAreComparedAsStoredAndNotFollowed) {
  if (!PosixSystem) GTEST_SKIP() << "needs POSIX symbolic links";
  AddLink(payload_, "bin/current", "tool");
  AddLink(payload_, "bin/wrong", "tool");
  AddLink(payload_, "bin/plain", "tool");
  AddLink(payload_, "bin/dangling", "nowhere");
  AddFile("bin/through-link", PatternBytes(5000, 1), 1024);
  WriteDepot();
  fs::create_symlink("tool", depot() + "/bin/current");
  // The trailing space is the whole difference: targets are compared byte for byte, without
  // trimming.
  fs::create_symlink("tool ", depot() + "/bin/wrong");
  // An ordinary file that contains the text of the target is still no link, so "found" is null
  // rather than "tool".
  WriteFileBytes(depot() + "/bin/plain", "tool");
  // Intact although nothing is there to reach: for a link entry only the stored target counts.
  fs::create_symlink("nowhere", depot() + "/bin/dangling");
  // AddFile made WriteDepot put an ordinary file here, which has to make room for the link. The
  // link leads to bin/tool, whose contents are the same pattern of 5000 bytes, so the entry is
  // intact.
  fs::remove(depot() + "/bin/through-link");
  fs::create_symlink("tool", depot() + "/bin/through-link");  // a file entry follows links
  ExpectProblems({{{"index", 7}, {"name", "bin/wrong"}, {"kind", "link"}, {"expected", "tool"}, {"found", "tool "}},
                  {{"index", 8}, {"name", "bin/plain"}, {"kind", "link"}, {"expected", "tool"}, {"found", nullptr}}});
}

// Link targets in the text are shown as names are: as stored, or quoted with escapes.
TEST_F(ManifestVerifyTest, LinkTargetsInTextAreShownLikeNames) {
  if (!PosixSystem) GTEST_SKIP() << "needs POSIX symbolic links";
  AddLink(payload_, "bin/wrong", "tool");
  AddLink(payload_, "bin/tab", "a\tb");
  // A target that begins with a quotation mark has to be quoted and escaped itself, or the reader
  // could not tell it from the quoted form of another name.
  AddLink(payload_, "bin/plain", "\"tool\"");
  WriteDepot();
  // Holds a leading quotation mark, a backslash and a byte that is not valid UTF-8. In the output
  // the first two are escaped with a backslash and the last is written as \xff.
  fs::create_symlink("\"x\\y\xff", depot() + "/bin/wrong");
  fs::create_symlink("a b", depot() + "/bin/tab");
  WriteFileBytes(depot() + "/bin/plain", "tool");
  const RunResult run = Verify();
  EXPECT_EQ(run.out, StandardOutputText("bin/wrong: should be a link to tool, is a link to \"\\\"x\\\\y\\xff\"\n"
                                        "bin/tab: should be a link to \"a\\tb\", is a link to a b\n"
                                        "bin/plain: should be a link to \"\\\"tool\\\"\", is no link\n"
                                        "9 entries checked: 6 intact, 3 with problems; 8.9 KiB hashed\n"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 1);
}

TEST_F(ManifestVerifyTest, PathsThatLeadNowhereAreMissingAndOtherFailuresUnreadable) {
  if (!PosixSystem) GTEST_SKIP() << "needs POSIX symbolic links and file-name limits";
  AddFileOf(payload_, "readme.txt/inner", "x");     // a component that is a file
  AddFileOf(payload_, "bin/dangling", "x");         // a link to nothing
  AddFileOf(payload_, std::string(300, 'n'), "x");  // longer than a name may be
  WriteDepot();
  fs::create_symlink("nowhere", depot() + "/bin/dangling");
  // A path through a file and a link to nothing both mean that no such file exists, so they count
  // as missing. A name the system rejects says nothing about the file, so it is reported as
  // unreadable with the system's reason.
  ExpectProblems({{{"index", 6}, {"name", "readme.txt/inner"}, {"kind", "missing"}},
                  {{"index", 7}, {"name", "bin/dangling"}, {"kind", "missing"}},
                  {{"index", 8}, {"name", std::string(300, 'n')}, {"kind", "unreadable"},
                   {"error", SystemText(ENAMETOOLONG)}}});
}

TEST_F(ManifestVerifyTest, NamesThatAreNotUtf8ComeAsHex) {
  if (!PosixSystem) GTEST_SKIP() << "Windows names are Unicode: such a name is unsafe there";
  AddFileOf(payload_, "log\xff", "x");
  WriteDepot();
  // JSON text has to be UTF-8, which the byte ff would break. The key name_hex replaces name and
  // gives every byte in two digits: 6c 6f 67 for "log", then ff.
  ExpectProblems({{{"index", 6}, {"name_hex", "6c6f67ff"}, {"kind", "missing"}}});
}

TEST_F(ManifestVerifyTest, ExtraItemsAreListedSortedAndDoNotChangeTheStatus) {
  WriteDepot();
  WriteFileBytes(depot() + "/saves.dat", "s");
  // Only the topmost unknown folder is reported. The expected list has "mods" and none of the
  // items below it.
  fs::create_directories(depot() + "/mods/a/b");
  WriteFileBytes(depot() + "/mods/a/b/c", "c");
  WriteFileBytes(depot() + "/bin/Zed", "z");  // upper case sorts before lower
  WriteFileBytes(depot() + "/data/levels.pak.bak", "b");
  std::vector<std::string> extra = {"bin/Zed", "data/levels.pak.bak", "mods", "saves.dat"};
  if (PosixSystem) {
    // A link to a folder is listed as one item and not entered, so the contents of mods do not
    // appear a second time.
    fs::create_directory_symlink(depot() + "/mods", depot() + "/bin/mods-link");
    // Position 1 keeps the list sorted: after "bin/Zed" and before "data/levels.pak.bak".
    extra.insert(extra.begin() + 1, "bin/mods-link");
  }
  WriteFileBytes(dir_.File("m"), UnsignedManifestOf(payload_));
  const auto before = Snapshot();
  RunResult run = Verify({"--json", "--extra"});
  EXPECT_EQ(Snapshot(), before);
  Json expected_extra = Json::array();
  for (const std::string& name : extra) expected_extra.push_back({{"name", name}});
  const Json result = Json::parse(run.out);
  EXPECT_EQ(result["extra"], expected_extra);
  EXPECT_EQ(result["problems"], Json::array());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");

  run = Verify({"--extra"});
  std::string text;
  for (const std::string& name : extra) text += name + ": extra\n";
  text += "6 entries checked: 6 intact, 0 with problems; 8.9 KiB hashed; " + std::to_string(extra.size()) + " extra\n";
  EXPECT_EQ(run.out, StandardOutputText(text));
  EXPECT_EQ(run.exit_status, 0);
}

// A folder that cannot be listed is one item of the extras, with the system's text, and the
// check goes on. Here the folders of a named file lie so deep that their path is longer than
// the system takes (PATH_MAX, 4096 bytes with its end): the search stops at the first one.
TEST_F(ManifestVerifyTest, AFolderThatCannotBeListedIsAnExtraWithTheSystemsText) {
  if (!PosixSystem) GTEST_SKIP() << "needs the POSIX limit on the length of a path";
  const std::string component(250, 'd');
  // Each name of 250 bytes is allowed on its own, but 20 of them with their separators make 5020
  // bytes, more than a whole path may have.
  const int depth = 20;
  std::string deep;
  for (int i = 0; i < depth; ++i) deep += component + "/";
  // Not AddFile: WriteDepot would try to create the file by its whole path and fail.
  AddFileOf(payload_, deep + "f", "x");
  WriteDepot();
  WriteFileBytes(depot() + "/saves.dat", "s");
  // Made, and removed again, one level at a time: each whole path is too long for the system.
  struct DeepFolders {
    DeepFolders(const std::string& top, const std::string& name, int levels) : top(top), name(name), levels(levels) {
      // The working folder belongs to the whole process, so it is remembered before the descent
      // and put back afterwards; relative paths used later depend on it.
      const fs::path before = fs::current_path();
      fs::current_path(top);
      for (int i = 0; i < levels; ++i) {
        fs::create_directory(name);
        fs::current_path(name);
      }
      WriteFileBytes("f", "x");
      fs::current_path(before);
    }
    // Runs at the end of the test body, before the fixture and its dir_ are destroyed. It goes
    // down to the innermost folder, removes the file, and then removes each folder from its parent
    // on the way up, since a folder has to be empty to be removed.
    ~DeepFolders() {
      const fs::path before = fs::current_path();
      fs::current_path(top);
      for (int i = 0; i < levels; ++i) fs::current_path(name);
      fs::remove("f");
      for (int i = 0; i < levels; ++i) {
        fs::current_path("..");
        fs::remove(name);
      }
      fs::current_path(before);
    }
    std::string top, name;
    int levels;
  } folders(depot(), component, depth);
  // The first folder whose whole path reaches the limit.
  std::string unlisted;
  while ((depot() + "/" + unlisted).size() < 4096) unlisted += (unlisted.empty() ? "" : "/") + component;

  RunResult run = Verify({"--json", "--extra"});
  const Json result = Json::parse(run.out);
  const Json expected_extra = {{{"name", unlisted}, {"error", SystemText(ENAMETOOLONG)}}, {{"name", "saves.dat"}}};
  EXPECT_EQ(result["extra"], expected_extra);
  EXPECT_EQ(result["entries"], payload_.mappings_size());
  // Failing to list one folder must not turn the run into trouble, which is what status 2 stands
  // for.
  EXPECT_NE(run.exit_status, 2);
  EXPECT_EQ(run.err, "");

  run = Verify({"--extra"});
  EXPECT_NE(run.out.find("\n? " + unlisted + ": " + SystemText(ENAMETOOLONG) + "\nsaves.dat: extra\n"), std::string::npos)
      << run.out;
  // Only saves.dat is counted. The folder that could not be listed has its own line, marked with
  // "?", but is not itself an extra item.
  EXPECT_NE(run.out.find(" hashed; 1 extra\n"), std::string::npos) << run.out;
  EXPECT_NE(run.exit_status, 2);
  EXPECT_EQ(run.err, "");
}

TEST_F(ManifestVerifyTest, TextLinesNameEachProblemInStoredOrder) {
  AddFileOf(payload_, "../etc/passwd", "x");
  AddFileOf(payload_, "new\nline", "x");
  AddFileOf(payload_, "bidi\xe2\x80\xaetxt.exe", "x");
  // The name holds a real backslash followed by "x41". It is shown as stored, since a name that
  // needs no quoting has no escapes to confuse it with.
  AddFileOf(payload_, "plain \xc3\xa9\\x41", "x");
  WriteDepot();
  fs::remove(depot() + "/readme.txt");
  std::string tool = ReadFileBytes(depot() + "/bin/tool");
  tool[0] ^= 1;
  WriteFileBytes(depot() + "/bin/tool", tool);
  fs::resize_file(depot() + "/data/levels.pak", 12);
  const RunResult run = Verify();
  // Only bin/tool is hashed, 5000 bytes or 4.9 KiB: levels.pak already fails by its size and
  // readme.txt is gone. The three intact entries are the two folders and the empty file. The name
  // with the character that reverses the direction of text is escaped, so it cannot display as
  // something else.
  EXPECT_EQ(run.out, StandardOutputText("bin/tool: damaged: 1 chunk of 5 (at 0)\n"
                                        "data\\levels.pak: size 12 bytes, expected 4096\n"
                                        "readme.txt: missing\n"
                                        "../etc/passwd: unsafe name, not opened\n"
                                        "\"new\\nline\": missing\n"
                                        "\"bidi\\u{202e}txt.exe\": missing\n"
                                        "plain \xc3\xa9\\x41: missing\n"
                                        "10 entries checked: 3 intact, 7 with problems; 4.9 KiB hashed\n"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 1);
}

// --modes: the owner-execute bit against X and the write bits against R, for files whose
// bytes are intact; a damaged file has that problem alone, and without --modes no mode counts.
TEST_F(ManifestVerifyTest, ModesThatDisagreeWithTheFlagsAreProblemsWithModes) {
  if (!PosixSystem) {
    const RunResult run = Verify({"--modes"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, StandardOutputText(std::string("manifest-verify: ") + ModesUnsupportedMessage + "\n"));
    return;
  }
  AddFile("x-cleared", "a", 1024, 0x20);
  AddFile("x-set", "b");
  AddFile("r-writable", "c", 1024, 0x08);
  AddFile("rx-both", "d", 1024, 0x28);
  AddFile("r-group-writable", "e", 1024, 0x08);
  AddFile("r-intact", "f", 1024, 0x08);
  AddFile("damaged", "g", 1024, 0x20);
  WriteDepot();
  const std::pair<const char*, int> modes[] = {{"bin/tool", 0755},   {"x-cleared", 0600},        {"x-set", 0744},
                                               {"r-writable", 0644}, {"rx-both", 0644},          {"r-intact", 0444},
                                               {"damaged", 0600},    {"r-group-writable", 0464}};
  for (const auto& [name, mode] : modes) fs::permissions(depot() + "/" + name, fs::perms(mode));
  WriteFileBytes(depot() + "/damaged", "G");
  fs::permissions(depot() + "/damaged", fs::perms(0600));

  const RunResult run = Verify({"--modes"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, StandardOutputText("x-cleared: mode 0600, the manifest says executable\n"
                                        "x-set: mode 0744, the manifest says not executable\n"
                                        "r-writable: mode 0644, the manifest says read-only\n"
                                        "rx-both: mode 0644, the manifest says executable and read-only\n"
                                        "r-group-writable: mode 0464, the manifest says read-only\n"
                                        "damaged: damaged: 1 chunk of 1 (at 0)\n"
                                        "13 entries checked: 7 intact, 6 with problems; 8.9 KiB hashed\n"));
  const RunResult json = Verify({"--json", "--modes"});
  const Json problems = Json::parse(json.out)["problems"];
  ASSERT_EQ(problems.size(), 6u) << json.out;
  EXPECT_EQ(problems[0], Json::parse(R"({"index":6,"name":"x-cleared","kind":"mode","expected":"executable","found":"0600"})"));
  // Without --modes, only the damage counts.
  ExpectProblems(Json::parse(R"([{"index":12,"name":"damaged","kind":"damaged","chunks":[{"offset":0,"size":1}]}])"));
}

TEST_F(ManifestVerifyTest, ALargeFileSpreadOverThreadsFindsEachDamagedChunk) {
  const std::string bytes = PatternBytes(size_t{48} << 20, 9);
  AddFile("big.pak", bytes, 1 << 20);
  WriteDepot();
  std::string disk = bytes;
  // The first, a middle and the last of the 48 chunks of 1 MiB. For chunk 17 the changed byte is
  // at 17825792 + 12345 = 17838137.
  for (const size_t chunk : {0, 17, 47}) disk[(chunk << 20) + 12345] ^= 0x55;
  WriteFileBytes(depot() + "/big.pak", disk);
  Json chunks = Json::array();
  // The damaged chunks are expected by rising offset, whatever order the threads finish in.
  for (const uint64_t chunk : {0, 17, 47}) chunks.push_back({{"offset", chunk << 20}, {"size", 1 << 20}});
  ExpectProblems({{{"index", 6}, {"name", "big.pak"}, {"kind", "damaged"}, {"chunks", chunks}}});
}

// On a terminal of 30 columns each drawing of the progress line takes 29 at most, and
// Ctrl-C blanks the line before the program ends by the signal.
TEST_F(ManifestVerifyTest, ProgressFitsTheTerminalAndIsBlankedOnInterrupt) {
  if (!PosixSystem) GTEST_SKIP() << "needs a POSIX pseudo-terminal";
  // A sparse file of 64 GiB in chunks of 1 GiB: seconds of hashing, time enough to interrupt.
  constexpr uint64_t GiB = uint64_t{1} << 30;
  ContentManifestPayload_FileMapping* huge = AddEntry(payload_, "huge.bin", 64 * GiB, 0, std::string(20, 'h'));
  for (uint64_t i = 0; i < 64; ++i) {
    auto* chunk = huge->add_chunks();
    chunk->set_sha(std::string(20, 'c'));
    chunk->set_offset(i * GiB);
    chunk->set_cb_original(static_cast<uint32_t>(GiB));
    chunk->set_cb_compressed(1);
  }
  WriteDepot();
  WriteFileBytes(depot() + "/huge.bin", "");
  fs::resize_file(depot() + "/huge.bin", 64 * GiB);
  WriteFileBytes(dir_.File("m"), UnsignedManifestOf(payload_));

  const RunResult run = RunOnTerminal("manifest-verify", {dir_.File("m"), depot()}, 30, 4);
  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_EQ(run.out, "");
  // "\rLINE\rLINE...\rBLANK\r": every drawing fits, and the last one blanks the line drawn
  // before it.
  ASSERT_GE(run.err.size(), 2u);
  EXPECT_EQ(run.err.front(), '\r');
  EXPECT_EQ(run.err.back(), '\r') << run.err;
  std::vector<std::string> drawings;
  for (size_t at = 1, next; at < run.err.size(); at = next + 1) {
    next = run.err.find('\r', at);
    if (next == std::string::npos) next = run.err.size();
    drawings.push_back(run.err.substr(at, next - at));
  }
  ASSERT_GE(drawings.size(), 3u) << run.err;
  for (const std::string& drawing : drawings) EXPECT_LE(drawing.size(), 29u) << drawing;
  const std::string& blank = drawings.back();
  std::string last_line = drawings[drawings.size() - 2];
  EXPECT_NE(last_line.find(" of 64.0 GiB"), std::string::npos) << last_line;
  // The blank covers the text of that line; when the interrupt came while the line was being
  // written, it covers the spaces written over a longer line before it too.
  const size_t drawn = last_line.size();
  last_line.erase(last_line.find_last_not_of(' ') + 1);
  EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << run.err;
  EXPECT_GE(blank.size(), last_line.size()) << run.err;
  EXPECT_LE(blank.size(), drawn) << run.err;
}

TEST_F(ManifestVerifyTest, TroubleEndsWithStatus2AndNothingOnStandardOutput) {
  WriteDepot();
  const std::string good = dir_.File("good");
  WriteFileBytes(good, UnsignedManifestOf(payload_));
  const std::string refused = dir_.File("refused");
  // One byte after the end of a manifest that is otherwise good is enough to have it refused.
  WriteFileBytes(refused, UnsignedManifestOf(payload_) + "x");
  const std::string encrypted = dir_.File("encrypted");
  WriteFileBytes(encrypted, UnsignedManifestOf(payload_, true));
  const std::string missing_manifest = dir_.File("none");
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: any message
  };
  // Each case has one thing wrong, and the rest of its arguments are good. An error in the
  // manifest begins with the path of the manifest, one about the folder with the kind of error.
  const Case cases[] = {
      // The manifest's error lines come after its path as given.
      {{refused, depot()}, refused + ": [std::runtime_error]: " + std::string(TrailingBytesMessage) + "\n"},
      {{missing_manifest, depot()}, missing_manifest + ": [std::system_error:system:" +
                                        std::to_string(Codes.missing_file) + "]: " + SystemText(Codes.missing_file) + "\n"},
      {{encrypted, depot()}, encrypted + ": [std::runtime_error]: " + std::string(EncryptedNamesMessage) + "\n"},
      {{"--json", "--extra", refused, depot()},
       refused + ": [std::runtime_error]: " + std::string(TrailingBytesMessage) + "\n"},
      {{good, dir_.File("no-depot")}, "[std::system_error:system:" + std::to_string(Codes.missing_folder) + "]: " +
                                          dir_.File("no-depot") + ": " + SystemText(Codes.missing_folder) + "\n"},
      {{good, good}, ""},  // a file, not a folder
      {{good}, ""},
      {{"--no-such-option", good, depot()}, ""},
      {{good, depot(), "third"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult run = RunBuiltProgram("manifest-verify", c.args);
    EXPECT_EQ(run.exit_status, 2);
    // Holds for --json too: a script that reads the output gets no partial result.
    EXPECT_EQ(run.out, "");
    if (c.err.empty())
      EXPECT_NE(run.err, "");
    else
      EXPECT_EQ(run.err, StandardOutputText(c.err));
  }
}

}  // namespace
