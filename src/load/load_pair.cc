#include "load/load_pair.h"

#include <vector>

#include "pipeline/parallel.h"

LoadedPair LoadManifestPair(const NativePathChar* first, const NativePathChar* second) {
  const NativePathChar* const paths[] = {first, second};
  LoadedPair pair;
  const std::vector<std::exception_ptr> errors =
      ParallelForEach(2, 2, [&](size_t side) { pair.manifests[side] = LoadManifest(paths[side]); });
  pair.errors = {errors[0], errors[1]};
  return pair;
}
