/*
 * Makes the seeds of the split target. Bodies lists payload bodies as pieces together with the
 * expected verdict, and SplitSeedCorpus joins the pieces, notes where they meet and wraps the
 * bytes in five different ways of cutting. Keeping the pieces apart until then is what lets a cut
 * land exactly on a boundary or one byte past it. The verdict belongs to the body alone, so it is
 * the same for all five seeds.
 */
#include "split_seed_corpus.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "split_one_input.h"
#include "support/manifest_builder.h"

namespace {

using namespace std::string_literals;

// A payload body as its top-level records, whose boundaries the exact cuts take.
struct Body {
  // Starts the names of the body's seeds, which become file names, so two bodies must not share
  // one.
  std::string name;
  std::vector<std::string> records;
  bool decodes;
};

// Seven bits to a byte, lowest first, with the top bit set on all but the last: 300 gives AC 02,
// and 0 gives a single 00.
std::string Varint(uint64_t value) {
  std::string bytes;
  for (; value >= 0x80; value >>= 7) bytes += static_cast<char>(value | 0x80);
  return bytes + static_cast<char>(value);
}

// Field 1, length-delimited: 1 * 8 + 2.
constexpr char MappingKey = '\x0A';

// A top-level mapping record of `entry`, its length written in `length_bytes` bytes
// (more than it needs makes a non-canonical length).
std::string Record(const ContentManifestPayload_FileMapping& entry, size_t length_bytes = 0) {
  const std::string contents = entry.SerializeAsString();
  std::string length = Varint(contents.size());
  // Each turn marks the last byte as continued and adds a zero byte, which leaves the value alone:
  // 5 in three bytes goes from 05 to 85 00 to 85 80 00.
  while (length.size() < length_bytes) {
    length.back() = static_cast<char>(length.back() | 0x80);
    length += '\0';
  }
  return MappingKey + length + contents;
}

// Returns a copy, because the entry AddEntry points to dies with the local payload.
ContentManifestPayload_FileMapping Entry(std::string name, uint64_t size = 0, uint32_t flags = 0,
                                          std::string sha_content = {}, int chunks = 0) {
  ContentManifestPayload payload;
  return *AddEntry(payload, std::move(name), size, flags, std::move(sha_content), chunks);
}

// `count` ordinary records.
std::vector<std::string> Records(int count, std::string_view prefix) {
  // Every third record has flags 0x40 and no hash. Record 4 has size 16384, a hash of twenty 04
  // bytes and no chunks; record 10 has a hash of twenty 0A bytes, the mapping key itself.
  std::vector<std::string> records;
  for (int i = 0; i < count; ++i)
    records.push_back(Record(Entry(std::string(prefix) + std::to_string(i), uint64_t(i) * 4096, i % 3 == 0 ? 0x40 : 0,
                                   i % 3 == 0 ? std::string() : std::string(20, static_cast<char>(i)), i % 4)));
  return records;
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> records;
  for (const auto& part : parts) records.insert(records.end(), part.begin(), part.end());
  return records;
}

// Four empty mapping records: what the cut guess looks for.
const std::string FakeRun = "\x0A\x00\x0A\x00\x0A\x00\x0A\x00"s;

// Groups of field 15, one inside the other: 2 levels give 7B 7B 7C 7C.
std::string Nested(int levels) { return std::string(levels, '\x7B') + std::string(levels, '\x7C'); }

std::vector<Body> Bodies() {
  std::vector<Body> bodies;
  bodies.push_back({"empty", {}, true});
  bodies.push_back({"entries", Records(40, "data/file-"), true});
  {
    ContentManifestPayload sample;
    ContentManifestMetadata metadata;
    SampleManifestMessages(sample, metadata);
    std::vector<std::string> records;
    for (const auto& entry : sample.mappings()) records.push_back(Record(entry));
    bodies.push_back({"sample", records, true});
  }

  // Record-like runs where no record starts.
  {
    std::vector<std::string> records;
    for (int i = 0; i < 12; ++i) {
      records.push_back(Record(Entry("name" + FakeRun + FakeRun + std::to_string(i), 1, 0)));
      // Twenty key bytes as a name: read from inside, each 0A 0A looks like the start of a record
      // 10 bytes long.
      records.push_back(Record(Entry(std::string(20, MappingKey), 2, 0)));
    }
    bodies.push_back({"run-in-name", records, true});
  }
  {
    std::vector<std::string> records;
    for (int i = 0; i < 12; ++i) {
      // Each of the three hashes set here is 20 bytes. This one holds 0A 03 with only 2 bytes
      // after it, so the false record runs out of the hash into the fields that follow.
      auto entry = Entry({'h', static_cast<char>('a' + i)}, 7, 0, FakeRun + FakeRun + "\x0A\x03"s + FakeRun.substr(0, 2), 2);
      entry.mutable_chunks(1)->set_sha(FakeRun + FakeRun + "\x0A\x00\x0A\x02"s);
      // 0x12 is 18, just the number of bytes left in the hash, so the whole hash reads as one
      // well-formed record.
      entry.set_sha_filename("\x0A\x12"s + FakeRun + FakeRun + FakeRun.substr(0, 2));
      records.push_back(Record(entry));
    }
    bodies.push_back({"run-in-hash", records, true});
  }
  {
    // Top-level field 2 and an undeclared field of an entry, each holding whole records.
    std::string inner;
    for (const std::string& record : Records(6, "inner-")) inner += record;
    std::vector<std::string> records = Records(4, "a");
    records.push_back("\x12"s + Varint(inner.size()) + inner);
    auto entry = Entry("with unknown field");
    entry.mutable_unknown_fields()->AddLengthDelimited(9, inner);
    records.push_back(Record(entry));
    // 0x7A is field 15, length-delimited, here with 24 bytes that look like twelve empty records.
    records.push_back("\x7A"s + Varint(FakeRun.size() * 3) + FakeRun + FakeRun + FakeRun);
    const auto tail = Records(4, "b");
    records.insert(records.end(), tail.begin(), tail.end());
    bodies.push_back({"run-in-unknown", records, true});
  }

  // Groups whose start and end lie in different ranges when the body is cut at its records.
  {
    // The start and end bytes are glued to the first and last of the eight records, so cuts
    // between records fall inside the group. What it holds is unknown-field content, so a range
    // starting there must not count those records as mappings.
    std::vector<std::string> group = Records(8, "in-group-");
    group.front() = "\x7B"s + group.front();
    group.back() += "\x7C"s;
    bodies.push_back({"group-across-cuts", Joined({Records(3, "a"), group, Records(3, "b")}), true});
    // 0x0B and 0x0C start and end a group with the mapping's own field number. The wire type is
    // not the mapping's, so the contents are again unknown.
    std::vector<std::string> field_1 = Records(8, "field-1-group-");
    field_1.front() = "\x0B"s + field_1.front();
    field_1.back() += "\x0C"s;
    bodies.push_back({"field-1-group", Joined({Records(3, "a"), field_1, Records(3, "b")}), true});
    std::vector<std::string> unclosed = Records(8, "unclosed-");
    unclosed.front() = "\x7B"s + unclosed.front();
    bodies.push_back({"group-unclosed", Joined({Records(3, "a"), unclosed}), false});
    bodies.push_back({"group-end-alone", Joined({Records(4, "a"), {"\x7C"}, Records(4, "b")}), false});
  }

  // Nesting around the limit: top-level groups start at depth 0, those inside an entry at 1.
  for (const int levels : {99, 100, 101}) {
    const std::string name = std::to_string(levels);
    bodies.push_back({"nesting-" + name, Joined({Records(4, "a"), {Nested(levels)}, Records(4, "b")}), levels < 101});
    // The entry itself takes one level of the limit of 100: 100 nested groups decode at the top
    // but fail in here.
    const std::string deep = Entry("deep").SerializeAsString() + Nested(levels);
    bodies.push_back({"nesting-in-entry-" + name,
                      Joined({Records(4, "a"), {MappingKey + Varint(deep.size()) + deep}, Records(4, "b")}),
                      levels < 100});
  }

  // Lengths and keys in more bytes than they need.
  {
    std::vector<std::string> records;
    // Lengths take 2 to 5 bytes in turn. Five is the most protobuf accepts for a length, which is
    // why the six-byte one below fails.
    for (int i = 0; i < 10; ++i) records.push_back(Record(Entry("long length " + std::to_string(i), 5), 2 + i % 4));
    bodies.push_back({"non-canonical-lengths", Joined({Records(2, "a"), records, Records(2, "b")}), true});
    // The mapping key in two bytes.
    bodies.push_back({"non-canonical-key",
                      Joined({Records(4, "a"), {"\x8A\x00"s + Record(Entry("long key")).substr(1)}, Records(4, "b")}),
                      true});
    bodies.push_back({"length-of-six-bytes", Joined({Records(4, "a"), {Record(Entry("six"), 6)}, Records(4, "b")}),
                      false});
  }

  // Field 1 in every other wire type, between records.
  bodies.push_back({"field-1-other-wire-types",
                    Joined({Records(3, "a"), {"\x08\x05"s, "\x09"s + std::string(8, '\x0A'), "\x0D\x0A\x00\x0A\x00"s},
                            Records(3, "b")}),
                    true});
  // Wire type 4 ends a group that was never started, and types 6 and 7 do not exist.
  for (const char key : {'\x0C', '\x0E', '\x0F'}) {
    bodies.push_back({"field-1-wire-type-" + std::to_string(key & 7),
                      Joined({Records(4, "a"), {std::string(1, key) + FakeRun}, Records(4, "b")}), false});
  }

  // Bodies that fail part way: a bad entry inside, the last record cut short.
  {
    // The bad record's own length, 5, is right, so its neighbours are still found; the field
    // inside claims 9 bytes where 3 remain.
    std::vector<std::string> records = Joined({Records(6, "a"), {"\x0A\x05\x0A\x09\x61\x62\x63"s}, Records(6, "b")});
    bodies.push_back({"bad-entry-inside", records, false});
    std::vector<std::string> cut_short = Records(12, "a");
    // The last record's length now reaches 3 bytes past the end of the body.
    cut_short.back().resize(cut_short.back().size() - 3);
    bodies.push_back({"last-record-cut-short", cut_short, false});
  }
  return bodies;
}

// Cut values (split_one_input.h) for cuts at `cuts`, at most 63 of them, evenly chosen.
SplitHow CutsAt(const std::vector<size_t>& cuts, unsigned threads) {
  // The reader cuts at 1 + v % (size - 1), so storing cut - 1 gives the cut back: 5 is stored as 4
  // and read as 5. This needs cuts inside the body and no greater than 65536, or the 16-bit cast
  // changes them.
  SplitHow how;
  how.cuts_from_input = true;
  how.threads = threads;
  const size_t count = std::min<size_t>(cuts.size(), 63);
  how.ranges = count == 0 ? 2 : count + 1;
  // Spreads the choice over the whole list: with 100 cuts, indexes 0, 1, 3 and so on up to 98 are
  // taken.
  for (size_t i = 0; i < count; ++i) how.offsets.push_back(static_cast<uint16_t>(cuts[i * cuts.size() / count] - 1));
  return how;
}

}  // namespace

std::vector<Seed> SplitSeedCorpus() {
  std::vector<Seed> seeds;
  for (const Body& body : Bodies()) {
    std::string bytes;
    std::vector<size_t> at_records;
    std::vector<size_t> past_records;
    for (const std::string& record : body.records) {
      // The start of the first piece is offset 0, which is no cut.
      if (!bytes.empty()) at_records.push_back(bytes.size());
      bytes += record;
    }
    for (const size_t cut : at_records)
      if (cut + 1 < bytes.size()) past_records.push_back(cut + 1);
    std::vector<size_t> even;
    // Fifteen cuts for sixteen ranges, at 10, 20 and so on to 150 for 160 bytes. Below 16 bytes
    // some would coincide or be 0, so there are none.
    for (size_t i = 1; i < 16 && bytes.size() >= 16; ++i) even.push_back(bytes.size() * i / 16);

    auto add = [&](const std::string& how_named, const SplitHow& how) {
      seeds.push_back({body.name + "-" + how_named, SplitInput(how, bytes), body.decodes, false});
    };
    add("guess-4", {4, false, {}, 2});
    add("guess-64", {64, false, {}, 4});
    add("at-records", CutsAt(at_records, 4));
    add("past-records", CutsAt(past_records, 2));
    add("even", CutsAt(even, 1));
  }
  return seeds;
}
