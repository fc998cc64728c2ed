#include "report/write_report.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "manifest/depot_manifest.h"
#include "manifest/manifest_format.h"
#include "pipeline/parallel.h"
#include "platform/file.h"
#include "report/report_text.h"
#include "report/text_buffer.h"

namespace {

// Widths of the Size, SHA-1 and Chunks columns; with their separating spaces they make the
// data columns, left blank on folder rows.
constexpr size_t SizeWidth = 11;
constexpr size_t ShaWidth = 40;
constexpr size_t ChunksWidth = 6;
constexpr size_t DataColumnsWidth = SizeWidth + 1 + ShaWidth + 1 + ChunksWidth + 1;

constexpr std::string_view TableHeader =
    "Flags      Size        SHA-1                                    Chunks Filename\n"
    "----------|-----------|----------------------------------------|------|--------\n";

constexpr std::string_view FlagLegend =
    "\nFlags:\n U - User Config\n V - Versioned Config\n G - Tandrel\n R - Readonly\n"
    " H - Hidden\n X - Executable\n D - Directory\n C - Custom Executable\n I - Install Script\n"
    " ? - other unknown flags are set\n";

void WriteSummary(const DepotManifest& manifest, TextBuffer& out) {
  const ContentManifestMetadata& m = manifest.metadata;
  out.Text("Depot ID: ");
  out.Decimal(m.depot_id());
  out.Text("\nManifest GID: ");
  out.Decimal(m.gid_manifest());
  out.Text("\nCreation time: ");
  out.Text(FormatCreationTime(m.creation_time()));
  out.Text("\nFilenames are encrypted: ");
  out.Text(m.filenames_encrypted() ? "yes" : "no");
  out.Text("\nFiles size (uncompressed): ");
  out.Decimal(m.cb_disk_original());
  out.Text(" bytes\nFiles size (compressed): ");
  out.Decimal(m.cb_disk_compressed());
  out.Text(" bytes\nNumber of unique chunks: ");
  out.Decimal(m.unique_chunks());
  out.Text("\nNumber of files and folders: ");
  out.Decimal(static_cast<uint64_t>(manifest.payload.mappings_size()));
  out.Text("\nPayload CRC32 (with encrypted filenames): ");
  out.Hex32(m.crc_encrypted());
  out.Text("\nPayload CRC32 (with unencrypted filenames): ");
  out.Hex32(m.crc_clear());
  out.Text("\nManifest RSA signature: ");
  out.Text(manifest.signature.signature().empty() ? "absent" : "present");
  out.Text("\n\n");
}

// The Flags column and the data columns of a row, with the spaces after each; a value longer
// than its column widens it. Folder rows leave the data columns blank.
void WriteColumns(const ContentManifestPayload_FileMapping& entry, TextBuffer& out) {
  WriteFlagsColumn(entry.flags(), out);
  out.Char(' ');
  if (entry.flags() & FolderFlag) {
    out.Spaces(DataColumnsWidth);
    return;
  }
  const std::string_view sha =
      entry.size() != 0 ? std::string_view(entry.sha_content()) : std::string_view();
  const auto chunks = static_cast<uint64_t>(entry.chunks_size());
  out.Decimal(entry.size(), SizeWidth);
  out.Char(' ');
  out.HexBytes(sha, ShaWidth);
  out.Char(' ');
  out.Decimal(chunks, ChunksWidth);
  out.Char(' ');
}

// Rows ahead of the one being written whose bytes are asked for early: an entry, its name
// and its hash sit in three places in memory, seldom in the cache, and the loads of the rows
// ahead overlap with the formatting of this one.
constexpr int PrefetchDistance = 8;

void Prefetch(const ContentManifestPayload_FileMapping& entry) {
  __builtin_prefetch(entry.filename().data());
  __builtin_prefetch(entry.sha_content().data());
}

void WriteRows(const DepotManifest& manifest, size_t begin, size_t end, TextBuffer& out) {
  const bool names_encrypted = manifest.metadata.filenames_encrypted();
  const auto& entries = manifest.payload.mappings();
  const auto size = static_cast<size_t>(entries.size());
  for (size_t row = begin; row < end; ++row) {
    if (row + PrefetchDistance < size) Prefetch(entries[static_cast<int>(row + PrefetchDistance)]);
    const ContentManifestPayload_FileMapping& entry = entries[static_cast<int>(row)];
    WriteColumns(entry, out);
    out.Text(names_encrypted ? std::string_view("<encrypted>") : std::string_view(entry.filename()));
    out.LineEnd();
  }
}

void WriteOut(const TextBuffer& text, const File& out) {
  out.WriteAll(text.view().data(), text.view().size());
}

// Rows are formatted in blocks of this many, a block per task.
constexpr size_t RowsPerBlock = 2048;
// Room for a row whose values fit their columns and whose name has up to 100 bytes; longer
// rows make their buffer grow.
constexpr size_t BytesPerRow = 176;
// A thread pays for itself from this many rows on.
constexpr size_t MinRowsPerThread = 2048;
// Blocks per thread formatted before they are written out.
constexpr size_t BlocksPerThread = 4;

// The file table's rows, formatted in waves of blocks.
class FileTableRows {
 public:
  explicit FileTableRows(const DepotManifest& manifest)
      : manifest_(manifest),
        rows_(static_cast<size_t>(manifest.payload.mappings_size())),
        blocks_((rows_ + RowsPerBlock - 1) / RowsPerBlock),
        threads_(ThreadsFor(rows_, MinRowsPerThread)),
        // On one thread a block is written while its text is still in the cache.
        wave_(std::min<size_t>(blocks_, threads_ == 1 ? 1 : threads_ * BlocksPerThread)) {
    // Allocated here, by one thread, rather than grown by many at once.
    buffers_.reserve(wave_);
    const size_t capacity = std::min(rows_, RowsPerBlock) * BytesPerRow;
    for (size_t i = 0; i < wave_; ++i) buffers_.emplace_back(capacity);
  }

  size_t waves() const { return wave_ == 0 ? 0 : (blocks_ + wave_ - 1) / wave_; }

  // In parallel: the blocks of wave `wave`, each formatted into its own buffer, and `beside`,
  // when given, as one more task ahead of them.
  void Format(size_t wave, const std::function<void()>& beside = nullptr) {
    const size_t first = wave * wave_;
    const size_t count = first < blocks_ ? std::min(wave_, blocks_ - first) : 0;
    const size_t extra = beside ? 1 : 0;
    ParallelFor(threads_, extra + count, [&](size_t task) {
      if (task < extra) return beside();
      const size_t index = task - extra;
      const size_t begin = (first + index) * RowsPerBlock;
      buffers_[index].Clear();
      WriteRows(manifest_, begin, std::min(rows_, begin + RowsPerBlock), buffers_[index]);
    });
    formatted_ = count;
  }

  // The blocks of the last wave formatted, in order.
  void Write(const File& out) const {
    for (size_t index = 0; index < formatted_; ++index) WriteOut(buffers_[index], out);
  }

 private:
  const DepotManifest& manifest_;
  const size_t rows_, blocks_;
  const unsigned threads_;
  const size_t wave_;
  std::vector<TextBuffer> buffers_;
  size_t formatted_ = 0;
};

}  // namespace

void WriteReport(const DepotManifest& manifest, const NativePathChar* path) {
  // The summary, the legend and the rows' buffers are made before the report file is opened:
  // a run out of memory there leaves an existing report alone.
  TextBuffer head;
  WriteSummary(manifest, head);
  head.Text(TableHeader);
  TextBuffer tail;
  tail.Text(FlagLegend);
  FileTableRows rows(manifest);
  // The report file is opened (created or truncated, which is the file system's work) beside
  // the formatting of the first rows; when it cannot be, that error is the one raised.
  std::optional<File> out;
  rows.Format(0, [&] { out.emplace(File::CreateOrTruncate(path)); });
  WriteOut(head, *out);
  rows.Write(*out);
  for (size_t wave = 1; wave < rows.waves(); ++wave) {
    rows.Format(wave);
    rows.Write(*out);
  }
  WriteOut(tail, *out);
  out->CloseChecked();
}
