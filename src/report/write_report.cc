#include <charconv>
#include <cstring>
#include <string_view>

#include "manifest/depot_manifest.h"
#include "report/report_text.h"
#include "report/report_writer.h"

namespace {

constexpr uint32_t DirectoryFlag = 0x40;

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

// `value` right-aligned in the `width` characters at `at`. REQUIRES: it fits.
void FormatDecimal(uint64_t value, size_t width, char* at) {
  char digits[20];
  const size_t length =
      static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  std::memset(at, ' ', width - length);
  std::memcpy(at + width - length, digits, length);
}

// `bytes` in lower-case hex right-aligned in the `width` characters at `at`. REQUIRES: it fits.
void FormatHex(std::string_view bytes, size_t width, char* at) {
  static constexpr char HexDigits[] = "0123456789abcdef";
  const size_t padding = width - 2 * bytes.size();
  std::memset(at, ' ', padding);
  at += padding;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    *at++ = HexDigits[byte >> 4];
    *at++ = HexDigits[byte & 0xF];
  }
}

// The Flags column and the data columns of a row, with the spaces after each. Rows whose
// values fit their columns, nearly all of them, are formatted in place in one piece; the
// others go through the writer a value at a time, their columns growing to fit.
void WriteColumns(const ContentManifestPayload_FileMapping& entry, ReportWriter& out) {
  const bool folder = entry.flags() & DirectoryFlag;
  const std::string_view sha =
      entry.size() != 0 ? std::string_view(entry.sha_content()) : std::string_view();
  const auto chunks = static_cast<uint64_t>(entry.chunks_size());
  if (folder || (entry.size() <= 99'999'999'999 && sha.size() <= ShaWidth / 2 && chunks <= 999'999)) {
    char* at = out.Reserve(FlagsColumnWidth + 1 + DataColumnsWidth);
    FormatFlagsColumn(entry.flags(), at);
    at += FlagsColumnWidth;
    *at++ = ' ';
    if (folder) {
      std::memset(at, ' ', DataColumnsWidth);
      return;
    }
    FormatDecimal(entry.size(), SizeWidth, at);
    at += SizeWidth;
    *at++ = ' ';
    FormatHex(sha, ShaWidth, at);
    at += ShaWidth;
    *at++ = ' ';
    FormatDecimal(chunks, ChunksWidth, at);
    at[ChunksWidth] = ' ';
    return;
  }
  WriteFlagsColumn(entry.flags(), out);
  out.Char(' ');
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

void WriteFileTable(const DepotManifest& manifest, ReportWriter& out) {
  const bool names_encrypted = manifest.metadata.filenames_encrypted();
  out.Text(TableHeader);
  const auto& entries = manifest.payload.mappings();
  for (int row = 0; row < entries.size(); ++row) {
    if (row + PrefetchDistance < entries.size()) Prefetch(entries[row + PrefetchDistance]);
    const ContentManifestPayload_FileMapping& entry = entries[row];
    WriteColumns(entry, out);
    out.Text(names_encrypted ? std::string_view("<encrypted>") : std::string_view(entry.filename()));
    out.LineEnd();
  }
  out.Text(FlagLegend);
}

}  // namespace

void DepotManifest::WriteReport(const NativePathChar* path) const {
  ReportWriter out(path);
  WriteSummary(*this, out);
  WriteFileTable(*this, out);
  out.Close();
}
