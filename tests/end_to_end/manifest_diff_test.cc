// Runs the built manifest-diff on pairs of manifests made by the test builder and checks
// everything a user sees: exit status, standard output (both forms, whole) and standard
// error. The program writes no file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/manifest_builder.h"
#include "support/platform_expectations.h"
#include "support/run_tool.h"

namespace {

using FileMapping = ContentManifestPayload_FileMapping;

// The SHA-1 is one character repeated, so in the tests a chunk is known by its letter: two chunks
// with the same letter count as the same data, whatever file, offset or sizes they have.
void AddChunk(FileMapping* entry, char sha, uint64_t offset, uint32_t original, uint32_t compressed) {
  auto* chunk = entry->add_chunks();
  // A SHA-1 is 20 bytes long, hence the count.
  chunk->set_sha(std::string(20, sha));
  // The CRC is derived from the letter, so chunks with equal SHA-1s also have equal CRCs: 'A'
  // (0x41) gives 0x1275. A case that wants the two to disagree has to set the CRC itself.
  chunk->set_crc(0x1234u + static_cast<uint32_t>(sha));
  chunk->set_offset(offset);
  chunk->set_cb_original(original);
  chunk->set_cb_compressed(compressed);
}

// OLD of most cases, and NEW before a case changes it: a folder, two files of three chunks
// (A, B and C, all distinct) and a link.
//   0 bin         folder
//   1 bin/tool    2 MiB, executable, chunks A at 0 and B at 1 MiB
//   2 data/a.pak  1 MiB, chunk C
//   3 data/link   a link to a.pak
ContentManifestPayload BasePayload() {
  // The expected outputs below depend on this exact content: four entries give the counts, three
  // distinct SHA-1s give "3 chunks reused", and the positions 0 to 3 are the indexes in the JSON.
  // A change here means a change in nearly every case.
  ContentManifestPayload payload;
  AddEntry(payload, "bin", 0, 0x40);
  // After the name come the size, the flags and, where given, the SHA-1 of the content. The
  // letters 't' and 'p' differ from the chunk letters and from the 'q' that one case puts in, so
  // that edit is a real change.
  FileMapping* tool = AddEntry(payload, "bin/tool", 2097152, 0x20, std::string(20, 't'));
  AddChunk(tool, 'A', 0, 1048576, 600000);
  AddChunk(tool, 'B', 1048576, 1048576, 500000);
  FileMapping* pak = AddEntry(payload, "data/a.pak", 1048576, 0, std::string(20, 'p'));
  AddChunk(pak, 'C', 0, 1048576, 400000);
  // The link has neither flags nor chunks; its target alone makes it one, which is why clearing
  // the target in a later case also changes the entry's type.
  AddEntry(payload, "data/link", 0, 0)->set_linktarget("a.pak");
  return payload;
}

// Moves the last entry to `position`.
void MoveLastTo(ContentManifestPayload& payload, int position) {
  // Swapping neighbours, instead of swapping the last entry straight into place, keeps the other
  // entries in their order. With five entries and position 1 the swaps are 4-3, 3-2 and 2-1, so
  // the old entries 1 to 3 each move up by one.
  for (int at = payload.mappings_size() - 1; at > position; --at) payload.mutable_mappings()->SwapElements(at, at - 1);
}

// Leaves all other metadata unset, so filenames_encrypted is false until a case sets it.
ContentManifestMetadata Depot(uint32_t id) {
  ContentManifestMetadata metadata;
  metadata.set_depot_id(id);
  return metadata;
}

// Both sides start out equal, so what a case's edit does is the whole difference between OLD and
// NEW. Each run builds a fresh Pair, and no edit can leak into the next case.
struct Pair {
  ContentManifestPayload old_payload = BasePayload(), new_payload = BasePayload();
  ContentManifestMetadata old_metadata = Depot(731), new_metadata = Depot(731);
};

// One row of the table: `edit` changes the pair before it is serialized, and the rest is what the
// program must then give. `text` holds its own final newline, while `json` goes without one, which
// the test adds. The exit status is 0 when no entry differs and 1 when some entry does.
struct Case {
  const char* what;
  std::function<void(Pair&)> edit;
  int exit_status;
  std::string text;
  std::string json;
};

// Both manifests of most cases are of depot 731.
const std::string SameDepots = R"({"depots":{"old":731,"new":731},)";
// The 3 counts distinct SHA-1s in NEW that OLD has too (A, B and C), not files or chunk records.
// Cases that only touch flags, links, sizes or names can therefore share this line.
const std::string NothingFetched = "update: 0 chunks to fetch, 0 bytes (0 B), 0 bytes (0 B) compressed; 3 chunks reused\n";
// This is the tail of the JSON object with its closing brace, and it says that names are not
// encrypted. Cases with encrypted names or other chunk counts have to spell out their own tail.
const std::string NothingFetchedJson =
    R"("chunks":{"fetch":0,"fetch_bytes":0,"fetch_bytes_compressed":0,"reused":3},"names_encrypted":false})";

// The rows are joined from the strings above when the program starts. Within one source file such
// objects are initialized in the order they are defined, so SameDepots, NothingFetched and
// NothingFetchedJson must stay above this table; below it they would still be empty when read.
const Case Cases[] = {
    {"identical", [](Pair&) {}, 0,
     "4 entries in OLD, 4 in NEW: 0 added, 0 removed, 0 changed, 4 unchanged\n" + NothingFetched,
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":4},"added":[],"removed":[],"changed":[],)" + NothingFetchedJson},
    {"flags", [](Pair& p) { p.new_payload.mutable_mappings(1)->set_flags(0x28); }, 1,
     "~ bin/tool: flags +R\n4 entries in OLD, 4 in NEW: 0 added, 0 removed, 1 changed, 3 unchanged\n" + NothingFetched,
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":3},"added":[],"removed":[],)"
     R"("changed":[{"index":1,"name":"bin/tool","what":["flags"],"flags":{"old":32,"new":40}}],)" +
         NothingFetchedJson},
    {"flags set and cleared", [](Pair& p) { p.new_payload.mutable_mappings(1)->set_flags(0x08); }, 1,
     "~ bin/tool: flags +R -X\n4 entries in OLD, 4 in NEW: 0 added, 0 removed, 1 changed, 3 unchanged\n" +
         NothingFetched,
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":3},"added":[],"removed":[],)"
                  R"("changed":[{"index":1,"name":"bin/tool","what":["flags"],"flags":{"old":32,"new":8}}],)" +
         NothingFetchedJson},
    {"flags: each group in the legend's order, '?' for the bits from 9 up",
     [](Pair& p) {
       // The sum is 32 + 4 + 1024 = 1060, the "old" number in the JSON. None of these bits is set
       // in NEW, so all three appear in the "-" group, with 0x400 as its '?'.
       p.old_payload.mutable_mappings(2)->set_flags(0x20 | 0x04 | 0x400);
       // The sum is 256 + 16 + 1 + 2147483648 = 2147483921. The top bit makes it too large for a
       // signed 32-bit number, so the JSON must print flags as unsigned. That bit is also the '?'
       // of the "+" group: each group has its own.
       p.new_payload.mutable_mappings(2)->set_flags(0x100 | 0x10 | 0x01 | 0x80000000u);
     },
     1,
     "~ data/a.pak: flags +UHI? -GX?\n4 entries in OLD, 4 in NEW: 0 added, 0 removed, 1 changed, 3 unchanged\n" +
         NothingFetched,
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":3},"added":[],"removed":[],)"
                  R"("changed":[{"index":2,"name":"data/a.pak","what":["flags"],"flags":{"old":1060,"new":2147483921}}],)" +
         NothingFetchedJson},
    {"different depots: a note before the summary",
     [](Pair& p) {
       // This is the largest 32-bit depot ID, which would show as -1 if it were printed as signed.
       p.new_metadata.set_depot_id(4294967295u);
       // The link gives the output an entry line, so that the place of the note is checked on both
       // sides: after the entries and before the counts.
       p.new_payload.mutable_mappings(3)->set_linktarget("b.pak");
     },
     1,
     "~ data/link: link\nnote: OLD is depot 731, NEW is depot 4294967295\n"
     "4 entries in OLD, 4 in NEW: 0 added, 0 removed, 1 changed, 3 unchanged\n" +
         NothingFetched,
     R"({"depots":{"old":731,"new":4294967295},"entries":{"old":4,"new":4,"unchanged":3},"added":[],"removed":[],)"
     R"("changed":[{"index":3,"name":"data/link","what":["link"]}],)" +
         NothingFetchedJson},
    {"link", [](Pair& p) { p.new_payload.mutable_mappings(3)->set_linktarget("b.pak"); }, 1,
     "~ data/link: link\n4 entries in OLD, 4 in NEW: 0 added, 0 removed, 1 changed, 3 unchanged\n" + NothingFetched,
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":3},"added":[],"removed":[],)"
     R"("changed":[{"index":3,"name":"data/link","what":["link"]}],)" +
         NothingFetchedJson},
    {"content: the size", [](Pair& p) { p.new_payload.mutable_mappings(2)->set_size(1048577); }, 1,
     "~ data/a.pak: content\n4 entries in OLD, 4 in NEW: 0 added, 0 removed, 1 changed, 3 unchanged\n" +
         NothingFetched,
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":3},"added":[],"removed":[],)"
     R"("changed":[{"index":2,"name":"data/a.pak","what":["content"]}],)" +
         NothingFetchedJson},
    {"content: the SHA-1 of the content",
     [](Pair& p) { p.new_payload.mutable_mappings(2)->set_sha_content(std::string(20, 'q')); }, 1,
     "~ data/a.pak: content\n4 entries in OLD, 4 in NEW: 0 added, 0 removed, 1 changed, 3 unchanged\n" +
         NothingFetched,
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":3},"added":[],"removed":[],)"
     R"("changed":[{"index":2,"name":"data/a.pak","what":["content"]}],)" +
         NothingFetchedJson},
    {"content: a chunk's offset", [](Pair& p) { p.new_payload.mutable_mappings(1)->mutable_chunks(1)->set_offset(1048575); },
     1, "~ bin/tool: content\n4 entries in OLD, 4 in NEW: 0 added, 0 removed, 1 changed, 3 unchanged\n" + NothingFetched,
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":3},"added":[],"removed":[],)"
     R"("changed":[{"index":1,"name":"bin/tool","what":["content"]}],)" +
         NothingFetchedJson},
    {"content: a chunk's uncompressed size, its SHA-1 still reused",
     [](Pair& p) { p.new_payload.mutable_mappings(1)->mutable_chunks(1)->set_cb_original(1048575); }, 1,
     "~ bin/tool: content\n4 entries in OLD, 4 in NEW: 0 added, 0 removed, 1 changed, 3 unchanged\n" + NothingFetched,
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":3},"added":[],"removed":[],)"
     R"("changed":[{"index":1,"name":"bin/tool","what":["content"]}],)" +
         NothingFetchedJson},
    {"content: one chunk fewer", [](Pair& p) { p.new_payload.mutable_mappings(1)->mutable_chunks()->RemoveLast(); }, 1,
     "~ bin/tool: content\n4 entries in OLD, 4 in NEW: 0 added, 0 removed, 1 changed, 3 unchanged\n"
     "update: 0 chunks to fetch, 0 bytes (0 B), 0 bytes (0 B) compressed; 2 chunks reused\n",
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":3},"added":[],"removed":[],)"
     R"("changed":[{"index":1,"name":"bin/tool","what":["content"]}],)"
     R"("chunks":{"fetch":0,"fetch_bytes":0,"fetch_bytes_compressed":0,"reused":2},"names_encrypted":false})"},
    {"content: a new chunk SHA-1, fetched",
     [](Pair& p) { p.new_payload.mutable_mappings(2)->mutable_chunks(0)->set_sha(std::string(20, 'D')); }, 1,
     "~ data/a.pak: content\n4 entries in OLD, 4 in NEW: 0 added, 0 removed, 1 changed, 3 unchanged\n"
     "update: 1 chunk to fetch, 1048576 bytes (1.0 MiB), 400000 bytes (390.6 KiB) compressed; 2 chunks reused\n",
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":3},"added":[],"removed":[],)"
     R"("changed":[{"index":2,"name":"data/a.pak","what":["content"]}],)"
     R"("chunks":{"fetch":1,"fetch_bytes":1048576,"fetch_bytes_compressed":400000,"reused":2},"names_encrypted":false})"},
    {"no change: a chunk's CRC and compressed size",
     [](Pair& p) {
       // An entry's chunks are compared by SHA-1, offset and uncompressed size, as the content
       // cases above show one by one. The two fields edited here are not part of that, so the
       // entry stays unchanged and the exit status is 0.
       auto* chunk = p.new_payload.mutable_mappings(1)->mutable_chunks(0);
       // Flipping one bit is sure to give another CRC, whatever value AddChunk chose.
       chunk->set_crc(chunk->crc() ^ 1);
       chunk->set_cb_compressed(1);
     },
     0, "4 entries in OLD, 4 in NEW: 0 added, 0 removed, 0 changed, 4 unchanged\n" + NothingFetched,
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":4},"added":[],"removed":[],"changed":[],)" + NothingFetchedJson},
    {"a folder that becomes a file", [](Pair& p) { p.new_payload.mutable_mappings(0)->set_flags(0); }, 1,
     "~ bin: type, flags -D\n4 entries in OLD, 4 in NEW: 0 added, 0 removed, 1 changed, 3 unchanged\n" + NothingFetched,
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":3},"added":[],"removed":[],)"
     R"("changed":[{"index":0,"name":"bin","what":["type","flags"],"flags":{"old":64,"new":0}}],)" +
         NothingFetchedJson},
    {"every word at once",
     [](Pair& p) {
       // Each edit brings out its own word: the folder flag gives "flags +D", the size gives
       // "content" and the lost target gives "link". Together they turn a link into a folder,
       // which adds "type". The words come in a fixed order, not in the order of the edits.
       FileMapping* link = p.new_payload.mutable_mappings(3);
       link->set_flags(0x40);
       link->set_size(5);
       link->clear_linktarget();
     },
     1,
     "~ data/link: type, content, flags +D, link\n4 entries in OLD, 4 in NEW: 0 added, 0 removed, 1 changed, 3 unchanged\n" +
         NothingFetched,
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":3},"added":[],"removed":[],)"
     R"("changed":[{"index":3,"name":"data/link","what":["type","content","flags","link"],"flags":{"old":0,"new":64}}],)" +
         NothingFetchedJson},
    {"added and removed: a file renamed keeps its chunk",
     [](Pair& p) {
       // The file keeps chunk C under its new name. As entries are paired by name, the rename
       // shows as one added and one removed entry, yet nothing has to be fetched.
       p.new_payload.mutable_mappings(2)->set_filename("data/b.pak");
       // The move also takes data/link from index 3 to index 2. It still counts as unchanged, so
       // position plays no part in the comparison. The added entry's index 3 is its place in NEW,
       // the removed entry's index 2 its place in OLD.
       MoveLastTo(p.new_payload, 2);  // NEW: bin, bin/tool, data/link, data/b.pak
     },
     1,
     "+ data/b.pak\n- data/a.pak\n4 entries in OLD, 4 in NEW: 1 added, 1 removed, 0 changed, 3 unchanged\n" +
         NothingFetched,
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":3},"added":[{"index":3,"name":"data/b.pak"}],)"
     R"("removed":[{"index":2,"name":"data/a.pak"}],"changed":[],)" +
         NothingFetchedJson},
    {"added and changed in NEW's order, removed after them",
     [](Pair& p) {
       // The order of these four steps matters. The new folder goes in at the end, and only after
       // its move is bin/tool at index 2 and data/link the last entry. Removing the last entry any
       // earlier would drop bin/new instead.
       AddEntry(p.new_payload, "bin/new", 0, 0x40);
       MoveLastTo(p.new_payload, 1);
       // 0x21 is 33: the 0x20 that bin/tool already had and 0x01, shown as "+U". The JSON gives
       // this entry index 2, its place in NEW, though it is at 1 in OLD.
       p.new_payload.mutable_mappings(2)->set_flags(0x21);
       p.new_payload.mutable_mappings()->RemoveLast();  // NEW: bin, bin/new, bin/tool, data/a.pak
     },
     1,
     "+ bin/new\n~ bin/tool: flags +U\n- data/link\n4 entries in OLD, 4 in NEW: 1 added, 1 removed, 1 changed, 2 unchanged\n" +
         NothingFetched,
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":2},"added":[{"index":1,"name":"bin/new"}],)"
     R"("removed":[{"index":3,"name":"data/link"}],)"
     R"("changed":[{"index":2,"name":"bin/tool","what":["flags"],"flags":{"old":32,"new":33}}],)" +
         NothingFetchedJson},
    {"a name more often in NEW: the k-th matches the k-th",
     [](Pair& p) {
       // The sizes tell the occurrences apart: 1, 2 in OLD against 1, 3, 2 in NEW. The first pair
       // is equal, the second (2 against 3) has changed, and the third in NEW has no partner. It
       // is reported as added although its size equals that of OLD's second: occurrences are
       // paired by count, with no search for the best match.
       AddEntry(p.old_payload, "dup", 1, 0);
       AddEntry(p.old_payload, "dup", 2, 0);
       AddEntry(p.new_payload, "dup", 1, 0);
       AddEntry(p.new_payload, "dup", 3, 0);
       AddEntry(p.new_payload, "dup", 2, 0);
     },
     1,
     "~ dup: content\n+ dup\n6 entries in OLD, 7 in NEW: 1 added, 0 removed, 1 changed, 5 unchanged\n" +
         NothingFetched,
     SameDepots + R"("entries":{"old":6,"new":7,"unchanged":5},"added":[{"index":6,"name":"dup"}],"removed":[],)"
     R"("changed":[{"index":5,"name":"dup","what":["content"]}],)" +
         NothingFetchedJson},
    {"a name less often in NEW: its last occurrence is removed",
     [](Pair& p) {
       // OLD has the name at indexes 4 and 5, NEW only at 4. The first occurrences match and are
       // equal, which leaves index 5 of OLD as the removed one.
       AddEntry(p.old_payload, "dup", 1, 0);
       AddEntry(p.old_payload, "dup", 2, 0);
       AddEntry(p.new_payload, "dup", 1, 0);
     },
     1, "- dup\n6 entries in OLD, 5 in NEW: 0 added, 1 removed, 0 changed, 5 unchanged\n" + NothingFetched,
     SameDepots + R"("entries":{"old":6,"new":5,"unchanged":5},"added":[],"removed":[{"index":5,"name":"dup"}],"changed":[],)" +
         NothingFetchedJson},
    {"chunks moved between files are reused, not fetched",
     [](Pair& p) {
       // After both edits bin/tool consists of C and B, and data/a.pak of A. Both files have
       // changed, but NEW still uses just the SHA-1s that OLD has, so the count stays at 3 reused
       // and 0 to fetch.
       p.new_payload.mutable_mappings(1)->mutable_chunks(0)->set_sha(std::string(20, 'C'));
       p.new_payload.mutable_mappings(2)->mutable_chunks(0)->set_sha(std::string(20, 'A'));
     },
     1,
     "~ bin/tool: content\n~ data/a.pak: content\n4 entries in OLD, 4 in NEW: 0 added, 0 removed, 2 changed, 2 unchanged\n" +
         NothingFetched,
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":2},"added":[],"removed":[],)"
     R"("changed":[{"index":1,"name":"bin/tool","what":["content"]},{"index":2,"name":"data/a.pak","what":["content"]}],)" +
         NothingFetchedJson},
    {"a new SHA-1 in several chunks is fetched once, at its first occurrence's sizes",
     [](Pair& p) {
       // Two SHA-1s are new, E and F. Their first occurrences add up to 1000 + 2000 = 3000 bytes
       // and 700 + 1900 = 2600 compressed. Adding every occurrence would give 5500 bytes, and
       // taking E's last one would give 3500.
       FileMapping* one = AddEntry(p.new_payload, "new/one", 3000, 0);
       AddChunk(one, 'E', 0, 1000, 700);
       AddChunk(one, 'F', 1000, 2000, 1900);
       // E again, with another compressed size: 650 must not replace the 700 seen first.
       AddChunk(one, 'E', 3000, 1000, 650);
       // The same SHA-1 in another file, now with both sizes different. It is neither fetched a
       // second time nor added to the totals.
       AddChunk(AddEntry(p.new_payload, "new/two", 1000, 0), 'E', 0, 1500, 1100);
       // C is already in OLD and already used by data/a.pak in NEW, so the new file raises neither
       // the fetch count nor the reused count, which stays at 3.
       AddChunk(AddEntry(p.new_payload, "new/three", 1048576, 0), 'C', 0, 1048576, 400000);
     },
     1,
     "+ new/one\n+ new/two\n+ new/three\n4 entries in OLD, 7 in NEW: 3 added, 0 removed, 0 changed, 4 unchanged\n"
     "update: 2 chunks to fetch, 3000 bytes (2.9 KiB), 2600 bytes (2.5 KiB) compressed; 3 chunks reused\n",
     SameDepots + R"("entries":{"old":4,"new":7,"unchanged":4},"added":[{"index":4,"name":"new/one"},{"index":5,"name":"new/two"},)"
     R"({"index":6,"name":"new/three"}],"removed":[],"changed":[],)"
     R"("chunks":{"fetch":2,"fetch_bytes":3000,"fetch_bytes_compressed":2600,"reused":3},"names_encrypted":false})"},
    {"names that are not UTF-8 or hold control characters",
     [](Pair& p) {
       // The byte 0xff cannot occur in UTF-8. The name is matched byte for byte all the same. The
       // text form quotes it and escapes the byte, and the JSON, which cannot hold it as a string,
       // gives "name_hex" in place of "name".
       AddEntry(p.old_payload, "bad\xff", 0, 0);
       AddEntry(p.new_payload, "bad\xff", 0, 0x08);
       // A tab is valid UTF-8, so the JSON keeps "name" and writes the tab as \t. The text form
       // puts the name in quotes and escapes it, so that no control character reaches a terminal.
       AddEntry(p.new_payload, "tab\there", 0, 0);
     },
     1,
     "~ \"bad\\xff\": flags +R\n+ \"tab\\there\"\n5 entries in OLD, 6 in NEW: 1 added, 0 removed, 1 changed, 4 unchanged\n" +
         NothingFetched,
     SameDepots + R"("entries":{"old":5,"new":6,"unchanged":4},"added":[{"index":5,"name":"tab\there"}],"removed":[],)"
     R"("changed":[{"index":4,"name_hex":"626164ff","what":["flags"],"flags":{"old":0,"new":8}}],)" +
         NothingFetchedJson},
    {"names that would disguise themselves are quoted; backslashes alone are not",
     [](Pair& p) {
       // The three bytes are U+202E, which reverses the direction of the text after it and could
       // make this .exe look like another kind of file.
       AddEntry(p.new_payload, "bidi\xe2\x80\xaetxt.exe", 0, 0);
       // A name that itself begins with a quote has to be quoted too, or it would look like the
       // program's own quoting.
       AddEntry(p.new_payload, "\"quoted\"", 0, 0);
       // U+0085 is a control character in two bytes of UTF-8. It causes the quoting, and inside
       // quotes the plain backslash must then be doubled.
       AddEntry(p.new_payload, "c1\xc2\x85 \\", 0, 0);
       // Backslashes and an accented letter do not call for quotes, so the name is printed as it
       // is, with single backslashes. Only the JSON doubles them.
       AddEntry(p.new_payload, "dir\\sub\\file \xc3\xa9", 0, 0);
     },
     1,
     "+ \"bidi\\u{202e}txt.exe\"\n+ \"\\\"quoted\\\"\"\n+ \"c1\\u{85} \\\\\"\n+ dir\\sub\\file \xc3\xa9\n"
     "4 entries in OLD, 8 in NEW: 4 added, 0 removed, 0 changed, 4 unchanged\n" +
         NothingFetched,
     // JSON keeps the characters as they are, escaping only what JSON must.
     SameDepots + R"("entries":{"old":4,"new":8,"unchanged":4},"added":[)"
                  "{\"index\":4,\"name\":\"bidi\xe2\x80\xaetxt.exe\"},"
                  R"({"index":5,"name":"\"quoted\""},)"
                  "{\"index\":6,\"name\":\"c1\xc2\x85 \\\\\"},"
                  "{\"index\":7,\"name\":\"dir\\\\sub\\\\file \xc3\xa9\"}],"
                  R"("removed":[],"changed":[],)" +
         NothingFetchedJson},
    {"names stored encrypted in both: matched as stored",
     [](Pair& p) {
       // The names themselves stay as they were. The flag in the metadata alone brings the extra
       // last line and "names_encrypted":true; matching goes on as before, and the one change to
       // the link is still found.
       p.old_metadata.set_filenames_encrypted(true);
       p.new_metadata.set_filenames_encrypted(true);
       p.new_payload.mutable_mappings(3)->set_linktarget("b.pak");
     },
     1,
     "~ data/link: link\n4 entries in OLD, 4 in NEW: 0 added, 0 removed, 1 changed, 3 unchanged\n" + NothingFetched +
         "names are stored encrypted in OLD and NEW: matched and shown as stored\n",
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":3},"added":[],"removed":[],)"
     R"("changed":[{"index":3,"name":"data/link","what":["link"]}],)"
     R"("chunks":{"fetch":0,"fetch_bytes":0,"fetch_bytes_compressed":0,"reused":3},"names_encrypted":true})"},
    {"names stored encrypted in NEW only: every entry is new, every chunk reused",
     [](Pair& p) {
       // One flagged side is enough for "names_encrypted":true, and the text line then names only
       // that side.
       p.new_metadata.set_filenames_encrypted(true);
       // The number at the end keeps the four names distinct, and none of them equals a name in
       // OLD. So nothing pairs up, though the entries are otherwise the same, while chunks are
       // matched by SHA-1 and not by name, and all 3 are reused.
       for (int i = 0; i < p.new_payload.mappings_size(); ++i)
         p.new_payload.mutable_mappings(i)->set_filename("ZW5j" + std::to_string(i) + "==");
     },
     1,
     "+ ZW5j0==\n+ ZW5j1==\n+ ZW5j2==\n+ ZW5j3==\n- bin\n- bin/tool\n- data/a.pak\n- data/link\n"
     "4 entries in OLD, 4 in NEW: 4 added, 4 removed, 0 changed, 0 unchanged\n" +
         NothingFetched + "names are stored encrypted in NEW: matched and shown as stored\n",
     SameDepots + R"("entries":{"old":4,"new":4,"unchanged":0},"added":[{"index":0,"name":"ZW5j0=="},{"index":1,"name":"ZW5j1=="},)"
     R"({"index":2,"name":"ZW5j2=="},{"index":3,"name":"ZW5j3=="}],"removed":[{"index":0,"name":"bin"},)"
     R"({"index":1,"name":"bin/tool"},{"index":2,"name":"data/a.pak"},{"index":3,"name":"data/link"}],"changed":[],)"
     R"("chunks":{"fetch":0,"fetch_bytes":0,"fetch_bytes_compressed":0,"reused":3},"names_encrypted":true})"},
};

// GoogleTest makes a new fixture object for each test, so each test works in a TempDir of its own,
// and file names such as "old" cannot clash between tests.
class ManifestDiffTest : public testing::Test {
 protected:
  // Returns the full path, which the tests pass on the command line and, for refused files, expect
  // at the start of the error line. The same name gives the same path, so the table test writes
  // "old" and "new" anew for each case.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.File(name);
    WriteFileBytes(path, bytes);
    return path;
  }
  TempDir dir_;
};

// Each case runs the program twice on the same two files, once for each form. The exit status must
// be the same in both: --json changes the form of the result, not the result.
TEST_F(ManifestDiffTest, PairsOfManifestsInBothForms) {
  for (const Case& c : Cases) {
    // Names the case in any failure message. The checks are EXPECT and not ASSERT, so one failing
    // case does not keep the rest from running.
    SCOPED_TRACE(c.what);
    Pair pair;
    // The edit has to come before the manifests are built, as the files hold the serialized
    // messages.
    c.edit(pair);
    const std::string old_path =
        Write("old", BuildManifest({pair.old_payload.SerializeAsString(), pair.old_metadata, true, Signing::None}));
    const std::string new_path =
        Write("new", BuildManifest({pair.new_payload.SerializeAsString(), pair.new_metadata, true, Signing::None}));
    const RunResult text = RunBuiltProgram("manifest-diff", {old_path, new_path});
    EXPECT_EQ(text.exit_status, c.exit_status);
    EXPECT_EQ(text.out, StandardOutputText(c.text));
    // Standard error stays empty even with exit status 1: a difference is a result, not an error.
    EXPECT_EQ(text.err, "");
    const RunResult json = RunBuiltProgram("manifest-diff", {"--json", old_path, new_path});
    EXPECT_EQ(json.exit_status, c.exit_status);
    // The JSON is a single line that ends in a newline, which the table leaves out.
    EXPECT_EQ(json.out, StandardOutputText(c.json + "\n"));
    EXPECT_EQ(json.err, "");
  }
}

// --summary leaves out the lists, in both forms, and nothing else; the exit status still says
// whether some entry differs.
TEST_F(ManifestDiffTest, SummaryOnly) {
  Pair pair;
  // With the edits below, NEW has data/link and bin/new added and bin/tool changed, OLD has
  // data/old-link removed, and bin and data/a.pak are equal. Every kind of entry line would thus
  // be printed if --summary did not hold it back. The sums agree: 1 + 1 + 2 = 4 in OLD and 2 + 1 +
  // 2 = 5 in NEW.
  AddEntry(pair.new_payload, "bin/new", 0, 0x40);
  pair.new_payload.mutable_mappings(1)->set_flags(0x21);
  // Renaming the link in OLD alone gives both a removed and an added entry from one edit.
  pair.old_payload.mutable_mappings(3)->set_filename("data/old-link");
  // Different depots bring out the note, which --summary must keep.
  pair.new_metadata.set_depot_id(732);
  const std::string old_path =
      Write("old", BuildManifest({pair.old_payload.SerializeAsString(), pair.old_metadata, true, Signing::None}));
  const std::string new_path =
      Write("new", BuildManifest({pair.new_payload.SerializeAsString(), pair.new_metadata, true, Signing::None}));
  struct Form {
    std::vector<std::string> args;
    int exit_status;
    std::string out;
  };
  // The full and the short form share this string, so the two runs are held to the same counts.
  const std::string counts = "4 entries in OLD, 5 in NEW: 2 added, 1 removed, 1 changed, 2 unchanged\n";
  // The first form has no option and shows what the others leave out. The rest also vary where the
  // options stand: before the paths, between them, and the two options in either order. The forms
  // that name one file twice show exit status 0 in the short output.
  const Form forms[] = {
      {{old_path, new_path}, 1,
       "~ bin/tool: flags +U\n+ data/link\n+ bin/new\n- data/old-link\nnote: OLD is depot 731, NEW is depot 732\n" +
           counts + NothingFetched},
      {{"--summary", old_path, new_path}, 1, "note: OLD is depot 731, NEW is depot 732\n" + counts + NothingFetched},
      {{old_path, "--summary", old_path}, 0,
       "4 entries in OLD, 4 in NEW: 0 added, 0 removed, 0 changed, 4 unchanged\n" + NothingFetched},
      {{"--json", "--summary", old_path, new_path}, 1,
       R"({"depots":{"old":731,"new":732},"entries":{"old":4,"new":5,"unchanged":2},)" + NothingFetchedJson + "\n"},
      {{"--summary", "--json", new_path, new_path}, 0,
       R"({"depots":{"old":732,"new":732},"entries":{"old":5,"new":5,"unchanged":5},)"
       R"("chunks":{"fetch":0,"fetch_bytes":0,"fetch_bytes_compressed":0,"reused":3},"names_encrypted":false})"
       "\n"},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.args.front());
    const RunResult run = RunBuiltProgram("manifest-diff", form.args);
    EXPECT_EQ(run.exit_status, form.exit_status);
    EXPECT_EQ(run.out, StandardOutputText(form.out));
    EXPECT_EQ(run.err, "");
  }
}

// A signed manifest loads and checks as manifest-dump does; compared with itself, it has no
// difference. The bundled sample is signed with the sample key.
TEST_F(ManifestDiffTest, SignedSampleAgainstItself) {
  ContentManifestPayload payload;
  ContentManifestMetadata metadata;
  // Fills both messages, which are then built into a signed file. The 10 entries and 6 reused
  // chunks expected below come from this sample, so they change along with it.
  SampleManifestMessages(payload, metadata);
  const std::string path = Write("sample", BuildSignedManifest(payload, metadata));
  const RunResult run = RunBuiltProgram("manifest-diff", {path, path});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out,
            StandardOutputText("10 entries in OLD, 10 in NEW: 0 added, 0 removed, 0 changed, 10 unchanged\n"
                               "update: 0 chunks to fetch, 0 bytes (0 B), 0 bytes (0 B) compressed; 6 chunks reused\n"));
  EXPECT_EQ(run.err, "");
}

// Payloads of a few MiB decode in ranges on several threads, in both loads at once, and are
// compared in blocks on several threads.
TEST_F(ManifestDiffTest, LargePairLoadedAndComparedOnSeveralThreads) {
  // Both manifests are built with empty metadata, so the depots are equal and no note is printed.
  ContentManifestPayload old_payload;
  for (int i = 0; i < 40000; ++i) {
    FileMapping* entry = AddEntry(old_payload, "content/file_" + std::to_string(i) + ".bin", 2097152, 0);
    // The two chunks take the low and the high byte of i as their letter. The low byte runs
    // through all 256 values and the high byte only from 0 to 156, which are among them, so 80000
    // chunk records hold just 256 distinct SHA-1s.
    AddChunk(entry, static_cast<char>(i), 0, 1048576, 1000);
    AddChunk(entry, static_cast<char>(i >> 8), 1048576, 1048576, 1000);
  }
  ContentManifestPayload new_payload = old_payload;
  // The text is exactly 20 bytes long and, not being one byte repeated, cannot equal a SHA-1 made
  // by AddChunk. The chunk it replaces had the letter 31234 >> 8 = 122, which other entries still
  // use, so all 256 old SHA-1s remain reused and just one is fetched.
  new_payload.mutable_mappings(31234)->mutable_chunks(1)->set_sha("a SHA-1 nowhere else");
  const std::string old_path = Write("old", BuildManifest({old_payload.SerializeAsString(), {}, true, Signing::None}));
  const std::string new_path = Write("new", BuildManifest({new_payload.SerializeAsString(), {}, true, Signing::None}));
  const RunResult run = RunBuiltProgram("manifest-diff", {old_path, new_path});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, StandardOutputText("~ content/file_31234.bin: content\n"
                                        "40000 entries in OLD, 40000 in NEW: 0 added, 0 removed, 1 changed, 39999 unchanged\n"
                                        "update: 1 chunk to fetch, 1048576 bytes (1.0 MiB), 1000 bytes (1000 B) compressed; "
                                        "256 chunks reused\n"));
  EXPECT_EQ(run.err, "");
}

// Exit status 2 is for manifests that cannot be loaded, apart from 1 for a difference. Each
// refused file gets its own line, which begins with the path from the command line.
TEST_F(ManifestDiffTest, RefusedManifestsAreNamedByTheirPathAsGiven) {
  const std::string good = Write("good", BuildManifest({BasePayload().SerializeAsString(), {}, true, Signing::None}));
  std::string damaged_bytes = ReadFileBytes(good);
  // Changes one letter of a stored name in the file itself. The length stays the same, so the
  // payload still has its form and only the CRC shows the damage. This needs the name to be found
  // in the bytes, so BasePayload must keep an entry called bin/tool.
  damaged_bytes[damaged_bytes.find("bin/tool")] = 'B';
  const std::string damaged = Write("damaged", damaged_bytes);
  // Twenty bytes end before the payload is complete, so the load fails on reading past the end and
  // never gets as far as the CRC message.
  const std::string truncated = Write("truncated", damaged_bytes.substr(0, 20));
  // This path is never written, which makes it the missing file.
  const std::string missing = dir_.File("missing");
  const std::string crc_line = "[std::runtime_error]: Manifest payload CRC32 mismatch\n";
  // The number and the wording for a missing file differ between systems, so both are looked up
  // and not written out here.
  const std::string missing_line = "[std::system_error:system:" + std::to_string(Codes.missing_file) +
                                   "]: " + SystemText(Codes.missing_file) + "\n";
  const std::string short_line = "[std::out_of_range]: trying to access data beyond end of memory stream\n";
  // `err` is the whole of standard error, so a missing, extra or misplaced line fails the test.
  struct Refusal {
    const char* what;
    std::string old_path, new_path, err;
  };
  // Where both are refused, OLD's failure must not hide NEW's, and the lines keep the order of the
  // arguments whichever load fails first. The pair of missing and truncated is therefore tried
  // both ways round. One file given twice is reported twice, once for each argument.
  const Refusal refusals[] = {
      {"OLD fails its CRC", damaged, good, damaged + ": " + crc_line},
      {"NEW fails its CRC", good, damaged, damaged + ": " + crc_line},
      {"NEW is missing", good, missing, missing + ": " + missing_line},
      {"both refused: OLD's line first", missing, truncated, missing + ": " + missing_line + truncated + ": " + short_line},
      {"both refused, the other way round", truncated, missing, truncated + ": " + short_line + missing + ": " + missing_line},
      {"the same refused file twice", damaged, damaged, damaged + ": " + crc_line + damaged + ": " + crc_line},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    // With --json the errors stay the same plain lines on standard error.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{r.old_path, r.new_path}, std::vector<std::string>{"--json", r.old_path, r.new_path}}) {
      const RunResult run = RunBuiltProgram("manifest-diff", args);
      EXPECT_EQ(run.exit_status, 2);
      // Nothing may be printed before both files have loaded, so a reader of the JSON never gets
      // part of an object.
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, StandardOutputText(r.err));
    }
  }
}

}  // namespace
