#pragma once

#include <cstdint>

#include "content_manifest.pb.h"

// The words of a matched pair that differs, one bit each; reported in this order.
enum ChangeWord : uint8_t {
  TypeChange = 1,     // one is a folder (flag bit 6), the other not
  ContentChange = 2,  // size, sha_content, or the chunks as (offset, sha, cb_original) in stored order
  FlagsChange = 4,    // the flags' value
  LinkChange = 8,     // linktarget
};

// The words in which `new_entry` differs from `old_entry`; 0 when it does not.
uint8_t ChangeOf(const ContentManifestPayload_FileMapping& old_entry,
                 const ContentManifestPayload_FileMapping& new_entry);

// The word of each bit, in the order of the bits.
constexpr const char* ChangeWords[] = {"type", "content", "flags", "link"};
