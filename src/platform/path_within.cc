#include "platform/path_within.h"

#include <filesystem>

#include "platform/native_text.h"

// The C++ library resolves paths alike on every platform.
std::optional<std::string> PathBelow(const NativePath& path, const NativePath& folder) {
  namespace fs = std::filesystem;
  const fs::path base = fs::weakly_canonical(fs::absolute(fs::path(folder)));
  const fs::path inner = fs::weakly_canonical(fs::absolute(fs::path(path)));
  auto at = inner.begin();
  for (const fs::path& component : base) {
    if (component.empty()) continue;
    while (at != inner.end() && at->empty()) ++at;
    if (at == inner.end() || *at != component) return std::nullopt;
    ++at;
  }
  std::string below;
  for (; at != inner.end(); ++at) {
    if (at->empty()) continue;
    if (!below.empty()) below += '/';
    below += BytesFromNative(at->native());
  }
  return below;
}

bool PathWithin(const NativePath& path, const NativePath& folder) { return PathBelow(path, folder).has_value(); }
