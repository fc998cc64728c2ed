// manifest-diff's load of two manifests, which decodes only the records of the second that
// are not records of the first, against two loads of one manifest each: the same entries,
// the same errors, whatever the two files hold.
#include "diff/load_pair.h"

#include "diff/compare.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/manifest_builder.h"
#include "support/native_names.h"
#include "support/run_tool.h"

namespace {

// OLD: a few hundred entries; NEW starts as the same and each case edits it.
ContentManifestPayload OldPayload() {
  // 300 distinct names with 0 to 3 chunks, by i % 4. The edits below rely on this: entries 101 and
  // 30 have 1 and 2 chunks, so their chunk 0 exists.
  ContentManifestPayload payload;
  for (int i = 0; i < 300; ++i)
    AddEntry(payload, "dir_" + std::to_string(i % 17) + "/file_" + std::to_string(i), static_cast<uint64_t>(i) << 12,
             static_cast<uint32_t>(i % 3), std::string(20, static_cast<char>(i)), i % 4);
  return payload;
}

// A payload body's record of one mapping whose fields are `content`.
std::string MappingRecord(const std::string& content) {
  // 0x0A is the protobuf tag of field 1 with a length before its bytes.
  std::string record = "\x0A";
  // The length as a varint, seven bits a byte from the lowest, with 0x80 set where more follow:
  // 300 becomes 0xAC 0x02. The end is tested inside the loop, so a length of 0 still writes its
  // one byte.
  for (size_t length = content.size();; length >>= 7) {
    if (length < 0x80) {
      record += static_cast<char>(length);
      break;
    }
    record += static_cast<char>(0x80 | (length & 0x7F));
  }
  return record + content;
}

// The record is 3 bytes long, and the name in it claims 9 bytes where one is left.
std::string Undecodable() { return std::string("\x0A\x03\x0A\x09x", 5); }  // a name longer than its record

struct Outcome {
  std::string payload;  // serialized, when it loaded
  std::string error;    // what() of the error, when it did not
};

Outcome Of(const LoadedManifest& manifest, const std::exception_ptr& error) {
  // The manifest is looked at only when there is no error, as it may be null after a failure.
  if (!error) return {manifest->payload.SerializeAsString(), {}};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& raised) {
    // The outcome keeps the text of the error but not its type, so a differing type alone would go
    // unnoticed.
    return {{}, raised.what()};
  }
}

TEST(LoadPairTest, SecondManifestLoadsAsItWouldAlone) {
  struct Case {
    const char* what;
    std::function<std::string()> old_file, new_file;
  };
  const auto built = [](const ContentManifestPayload& payload) { return BuildManifest({payload.SerializeAsString(), {}}); };
  const auto edited = [&](const std::function<void(ContentManifestPayload&)>& edit) {
    // Copies, not references: this function runs after `edited` has returned, when the temporary
    // behind `edit` is gone.
    return [=] {
      ContentManifestPayload payload = OldPayload();
      edit(payload);
      return built(payload);
    };
  };
  const auto old_file = [&] { return built(OldPayload()); };
  const Case cases[] = {
      {"identical", old_file, old_file},
      {"entries changed, added, removed and moved", old_file, edited([](ContentManifestPayload& p) {
         p.mutable_mappings(7)->set_flags(0x40);
         p.mutable_mappings(101)->mutable_chunks(0)->set_sha(std::string(20, 'n'));
         AddEntry(p, "new/file", 1, 0);
         // Entries 40 to 42 go before the swap, so its 250 is what was entry 253.
         p.mutable_mappings()->DeleteSubrange(40, 3);
         p.mutable_mappings()->SwapElements(0, 250);
       })},
      {"records repeated", old_file, edited([](ContentManifestPayload& p) {
         // The reference to entry 3 stays valid while the list grows, because the list holds
         // pointers to its messages.
         for (int i = 0; i < 5; ++i) *p.add_mappings() = p.mappings(3);
       })},
      {"names repeated in both, with other contents",
       edited([](ContentManifestPayload& p) {
         // Entry 1 of OldPayload already has this name, so OLD holds it four times.
         for (int i = 0; i < 3; ++i) AddEntry(p, "dir_1/file_1", static_cast<uint64_t>(i), 0);
       }),
       edited([](ContentManifestPayload& p) {
         for (int i = 0; i < 4; ++i) AddEntry(p, "dir_1/file_1", static_cast<uint64_t>(3 - i), 0);
         // NEW holds the name five times, and the swap puts the record equal to OLD's entry 1 at
         // 300, second of that name. Equal records thus stand at different ranks, while names are
         // matched by rank.
         p.mutable_mappings()->SwapElements(1, 300);
       })},
      // No record the same: most of NEW's records take the chunks of an OLD record.
      {"every entry's flags changed", old_file, edited([](ContentManifestPayload& p) {
         // The flags are 0 to 2 here, so this sets the bit in each entry.
         for (auto& entry : *p.mutable_mappings()) entry.set_flags(entry.flags() ^ 0x08);
       })},
      {"every entry renamed, some chunks of other entries, some changed", old_file,
       edited([](ContentManifestPayload& p) {
         for (auto& entry : *p.mutable_mappings()) entry.set_filename(entry.filename() + ".moved");
         // Entry 11, with 3 chunks, takes the single one of entry 61: counts change as well as
         // contents.
         for (int i = 10; i < 20; ++i) *p.mutable_mappings(i)->mutable_chunks() = p.mappings(i + 50).chunks();
         p.mutable_mappings(30)->mutable_chunks(0)->set_crc(7);
         p.mutable_mappings(31)->add_chunks()->set_offset(1);
       })},
      {"chunks apart in NEW's records", old_file,
       [&] {
         // Each record's chunks, then a link target, then the chunks again.
         const ContentManifestPayload old_payload = OldPayload();
         // Put together by hand, since the serializer writes an entry's chunks next to each other.
         std::string body;
         for (const auto& entry : old_payload.mappings()) {
           ContentManifestPayload_FileMapping chunks;
           *chunks.mutable_chunks() = entry.chunks();
           // A parser appends repeated fields wherever they stand, so the entry decodes to its
           // chunks twice over, with `x` as its link target.
           const std::string content = entry.SerializeAsString() + "\x3A\x01x" + chunks.SerializeAsString();
           body += MappingRecord(content);
         }
         return BuildManifest({body, {}});
       }},
      {"NEW undecodable in a new record", old_file,
       [&] { return BuildManifest({OldPayload().SerializeAsString() + Undecodable(), {}}); }},
      {"OLD and NEW undecodable in the same record",
       [&] { return BuildManifest({OldPayload().SerializeAsString() + Undecodable(), {}}); },
       [&] { return BuildManifest({OldPayload().SerializeAsString() + Undecodable(), {}}); }},
      {"OLD refused after its decode, NEW sharing all its records",
       [&] { return BuildManifest({OldPayload().SerializeAsString(), {}, false}); }, old_file},
      {"NEW with a wrong CRC", old_file, [&] { return BuildManifest({OldPayload().SerializeAsString(), {}, false}); }},
      {"NEW with another field", old_file,
       [&] { return BuildManifest({OldPayload().SerializeAsString() + std::string("\x10\x01", 2), {}}); }},
      {"NEW cut short", old_file, [&] { return old_file().substr(0, 1000); }},
      {"NEW empty", old_file, [] { return std::string(); }},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old_path = dir.File("old"), new_path = dir.File("new");
    WriteFileBytes(old_path, c.old_file());
    WriteFileBytes(new_path, c.new_file());
    // Errors come back for each side instead of being thrown, so one file that fails does not hide
    // the outcome of the other.
    const LoadedPair pair = LoadManifestPair(Native(old_path).c_str(), Native(new_path).c_str());
    LoadedManifest alone[2];
    for (size_t side = 0; side < 2; ++side) {
      const std::string& path = side == 0 ? old_path : new_path;
      std::exception_ptr expected_error;
      try {
        alone[side] = LoadManifest(Native(path).c_str());
      } catch (...) {
        expected_error = std::current_exception();
      }
      const Outcome want = Of(alone[side], expected_error), got = Of(pair.manifests[side], pair.errors[side]);
      EXPECT_EQ(got.error, want.error) << "side " << side;
      // Not EXPECT_EQ, which would print both binary payloads on a failure.
      EXPECT_TRUE(got.payload == want.payload) << "side " << side;
    }
    if (!alone[0] || !alone[1] || !pair.manifests[0] || !pair.manifests[1]) continue;
    // And the comparison, which takes the shared entries' names without a look, finds what it
    // finds between the two manifests loaded alone.
    const ManifestDiff want = CompareManifests(*alone[0], *alone[1]);
    // Only this call gets `shared`; the one above matches without it, so agreement shows that the
    // shortcut does not change the result.
    const ManifestDiff got = CompareManifests(*pair.manifests[0], *pair.manifests[1], pair.shared);
    EXPECT_EQ(got.added, want.added);
    EXPECT_EQ(got.removed, want.removed);
    ASSERT_EQ(got.changed.size(), want.changed.size());
    for (size_t i = 0; i < got.changed.size(); ++i) {
      EXPECT_EQ(got.changed[i].index, want.changed[i].index);
      EXPECT_EQ(got.changed[i].old_index, want.changed[i].old_index);
      EXPECT_EQ(got.changed[i].what, want.changed[i].what);
    }
    EXPECT_EQ(got.unchanged, want.unchanged);
    EXPECT_EQ(got.chunks, want.chunks);
  }
}

}  // namespace
