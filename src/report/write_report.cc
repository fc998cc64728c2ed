#include <string_view>

#include "manifest/depot_manifest.h"
#include "report/report_text.h"
#include "report/report_writer.h"

namespace {

constexpr uint32_t DirectoryFlag = 0x40;

// Width of the Size, SHA-1 and Chunks columns with their separating spaces, left blank on
// folder rows.
constexpr size_t DataColumnsWidth = 11 + 1 + 40 + 1 + 6 + 1;

constexpr std::string_view TableHeader =
    "Flags      Size        SHA-1                                    Chunks Filename\n"
    "----------|-----------|----------------------------------------|------|--------\n";

constexpr std::string_view FlagLegend =
    "\nFlags:\n U - User Config\n V - Versioned Config\n G - Tandrel\n R - Readonly\n"
    " H - Hidden\n X - Executable\n D - Directory\n C - Custom Executable\n I - Install Script\n"
    " ? - other unknown flags are set\n";

void WriteSummary(const DepotManifest& manifest, ReportWriter& out) {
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

// Rows ahead of the one being written whose bytes are asked for early: an entry, its name
// and its hash sit in three places in memory, seldom in the cache, and the loads of the rows
// ahead overlap with the formatting of this one.
constexpr int PrefetchDistance = 8;

void Prefetch(const ContentManifestPayload_FileMapping& entry) {
  __builtin_prefetch(entry.filename().data());
  __builtin_prefetch(entry.sha_content().data());
}

void WriteFileTable(const DepotManifest& manifest, ReportWriter& out) {
  const bool names_encrypted = manifest.metadata.filenames_encrypted();
  out.Text(TableHeader);
  const auto& entries = manifest.payload.mappings();
  for (int row = 0; row < entries.size(); ++row) {
    if (row + PrefetchDistance < entries.size()) Prefetch(entries[row + PrefetchDistance]);
    const ContentManifestPayload_FileMapping& entry = entries[row];
    WriteFlagsColumn(entry.flags(), out);
    out.Char(' ');
    if (entry.flags() & DirectoryFlag) {
      out.Spaces(DataColumnsWidth);
    } else {
      out.Decimal(entry.size(), 11);
      out.Char(' ');
      out.HexBytes(entry.size() != 0 ? std::string_view(entry.sha_content()) : std::string_view(), 40);
      out.Char(' ');
      out.Decimal(static_cast<uint64_t>(entry.chunks_size()), 6);
      out.Char(' ');
    }
    out.Text(names_encrypted ? std::string_view("<encrypted>") : std::string_view(entry.filename()));
    out.LineEnd();
  }
  out.Text(FlagLegend);
}

}  // namespace

void DepotManifest::WriteReport(const char* path) const {
  ReportWriter out(path);
  WriteSummary(*this, out);
  WriteFileTable(*this, out);
  out.Close();
}
