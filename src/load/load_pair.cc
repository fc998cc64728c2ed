#include "load/load_pair.h"

#include <google/protobuf/unknown_field_set.h>

#include <vector>

#include "pipeline/parallel.h"

LoadedPair LoadManifestPair(const NativePathChar* first, const NativePathChar* second) {
  // The library makes the empty set of unknown fields on first use, which the end of a large
  // payload's decode reads (SplitPayloadDecode::Finish). It is made here, before the loads'
  // threads start: the library guards that first use itself, but ThreadSanitizer, which
  // does not see into the library, would take the two loads' first uses for a race.
  google::protobuf::UnknownFieldSet::default_instance();
  const NativePathChar* const paths[] = {first, second};
  LoadedPair pair;
  const std::vector<std::exception_ptr> errors =
      ParallelForEach(2, 2, [&](size_t side) { pair.manifests[side] = LoadManifest(paths[side]); });
  pair.errors = {errors[0], errors[1]};
  return pair;
}
