#pragma once

#include <cstdint>
#include <string_view>

#include "manifest/sha1.h"

// The names a chunk store holds (chunk_store.h has the layout), told apart from their text.

// What a name in a folder HH of the store is.
enum class StoreNameKind {
  Chunk,    // HEX: a chunk's file
  Staged,   // HEX.tmp-...: a frame a build is writing, or left half-written when it was killed
  SetAside, // HEX.pruning-...: a chunk's file that a prune has renamed while it decides
  Stray,    // anything else
};

struct StoreName {
  StoreNameKind kind = StoreNameKind::Stray;
  Sha1 sha;               // of every kind but Stray
  bool misplaced = false;  // a chunk's file whose folder is not its first two digits
};

// What `name`, in the store's folder `folder`, is.
StoreName ParseStoreName(std::string_view folder, std::string_view name);

// True for a folder name of two lower-case hex digits.
bool IsStoreSubfolderName(std::string_view name);

// The start of the names of claims (platform/store_files.h), made at the top of the store by
// each build while it works: ".writing-" then the process's number and a serial number.
inline constexpr char ClaimPrefix[] = ".writing-";
inline constexpr char StagedInfix[] = ".tmp-";
inline constexpr char SetAsideInfix[] = ".pruning-";
