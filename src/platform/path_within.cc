#include "platform/path_within.h"

#include <filesystem>

// The C++ library resolves paths alike on every platform.
bool PathWithin(const NativePath& path, const NativePath& folder) {
  namespace fs = std::filesystem;
  const fs::path base = fs::weakly_canonical(fs::absolute(fs::path(folder)));
  const fs::path inner = fs::weakly_canonical(fs::absolute(fs::path(path)));
  auto at = inner.begin();
  for (const fs::path& component : base) {
    if (component.empty()) continue;
    while (at != inner.end() && at->empty()) ++at;
    if (at == inner.end() || *at != component) return false;
    ++at;
  }
  return true;
}
