#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/native_path.h"
#include "platform/path_status.h"
#include "store/store_names.h"

// A chunk store's items as a listing finds them, never through a link: the top of the store
// (the folders HH, the builds' claims, anything else), then each folder HH on its own, so
// that a store of any size is walked with the memory of one folder per thread.

struct StoreTop {
  std::vector<std::string> subfolders;  // the folders HH, sorted
  std::vector<std::string> claims;      // the claims' names (ClaimPrefix...), sorted
  struct Other {
    std::string name;
    PathKind kind;
  };
  std::vector<Other> others;  // every other item, sorted by name
};

// The top of the store at `store`. Raises std::system_error, naming the store, when it is
// not a folder or cannot be listed.
StoreTop ListStoreTop(const NativePath& store);

// One item of a folder HH, links not followed.
struct StoreItem {
  std::string name;  // within the folder
  PathKind kind = PathKind::Other;
  StoreName parsed;  // what the name says it is (Stray for anything but a regular file)
};

struct StoreFolder {
  std::vector<StoreItem> items;  // sorted by name
  int error = 0;                 // the system's code when it could not be listed to its end
};

// The items of the folder `subfolder` (HH) of `store`.
StoreFolder ListStoreFolder(const NativePath& store, const std::string& subfolder);

// The native path of `name` ("HH/NAME", or a name at the top) in `store`.
NativePath StorePath(const NativePath& store, const std::string& subfolder, const std::string& name);

// "HH/NAME", as the programs show a store's names.
inline std::string ShownStoreName(const std::string& subfolder, const std::string& name) {
  return subfolder.empty() ? name : subfolder + "/" + name;
}
