#include "builder/build_folder.h"

#include <limits>
#include <stdexcept>

#include "builder/folder_walk.h"
#include "manifest/manifest_file.h"
#include "manifest/key_files.h"
#include "manifest/manifest_format.h"
#include "manifest/sha1.h"
#include "messages/messages.h"
#include "platform/native_text.h"
#include "platform/beneath.h"
#include "platform/path_status.h"
#include "platform/path_within.h"
#include "text/shown_name.h"

namespace {

void RefuseInside(const NativePath& path, const NativePath& folder, const char* reason) {
  if (PathWithin(path, folder)) throw std::runtime_error(ShownName(BytesFromNative(path)) + ": " + reason);
}

}  // namespace

BuildSummary BuildFolderManifest(const BuildOptions& options) {
  RequireFolder(options.folder.c_str(), ShownName(BytesFromNative(options.folder)));
  RefuseInside(options.output, options.folder, InsideFolderMessage);
  if (options.store) {
    RefuseInside(*options.store, options.folder, InsideFolderMessage);
    RefuseInside(options.output, *options.store, InsideStoreMessage);
  }
  std::optional<CryptoPP::InvertibleRSAFunction> key;
  if (options.key) key = ReadSigningKey(*options.key);
  const BeneathRoot root(options.folder.c_str(), ShownName(BytesFromNative(options.folder)));
  const std::vector<WalkEntry> walked = WalkFolder(root, options.excludes);
  // Only now, when every entry is known to be acceptable, is anything written.
  std::optional<ChunkStore> store;
  if (options.store) store.emplace(*options.store);
  BuildSummary summary;
  ContentManifestPayload payload;
  payload.mutable_mappings()->Reserve(static_cast<int>(std::min<size_t>(walked.size(), std::numeric_limits<int>::max())));
  std::vector<FileToChunk> files;
  for (const WalkEntry& item : walked) {
    ContentManifestPayload_FileMapping& entry = *payload.add_mappings();
    entry.set_filename(item.name);
    entry.set_size(0);
    switch (item.kind) {
      case PathKind::Folder:
        entry.set_flags(FolderFlag | (item.info.hidden ? HiddenFlag : 0));
        ++summary.folders;
        break;
      case PathKind::Link:
        entry.set_flags(0);
        entry.set_linktarget(item.link_target);
        ++summary.links;
        break;
      default: {
        entry.set_size(item.info.stamp.size);
        entry.set_flags((item.info.executable ? ExecutableFlag : 0) | (item.info.read_only ? ReadOnlyFlag : 0) |
                        (item.info.hidden ? HiddenFlag : 0));
        const Sha1 name_sha = Sha1Of(item.name.data(), item.name.size());
        entry.set_sha_filename(name_sha.data(), Sha1::Size);
        files.push_back({&entry, &item.relative, item.info.stamp});
        ++summary.files;
        summary.bytes += item.info.stamp.size;
      }
    }
  }
  summary.entries = walked.size();

  summary.chunks = ChunkFiles(root, files, options.chunking, options.level, store ? &*store : nullptr, options.progress);
  if (summary.chunks.unique_chunks > std::numeric_limits<uint32_t>::max())
    throw std::runtime_error("the folder holds " + std::to_string(summary.chunks.unique_chunks) +
                             " distinct chunks, more than a manifest can count");

  ContentManifestMetadata metadata;
  metadata.set_depot_id(options.depot_id);
  metadata.set_creation_time(options.creation_time);
  metadata.set_cb_disk_original(summary.bytes);
  metadata.set_cb_disk_compressed(summary.chunks.compressed_bytes);
  metadata.set_unique_chunks(static_cast<uint32_t>(summary.chunks.unique_chunks));
  const std::string manifest = AssembleManifest(payload, metadata, options.gid, key ? &*key : nullptr);
  summary.gid_manifest = metadata.gid_manifest();
  payload.Clear();
  WriteManifestFile(options.output, manifest);
  return summary;
}
