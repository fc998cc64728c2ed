/*
 * Decides from one look at the disk whether a mapping's path settles its state or its contents
 * still have to be read. CheckEntryPath parses the name, stops at an unsafe one, looks the rest up
 * and hands the status to Judge, which compares it with the entry's flags, link target and size.
 * ModeDisagreement stands apart and works on permission bits that its caller already has.
 */
#include "tree/entry_checks.h"

#include "platform/native_text.h"
#include "platform/path_status.h"

namespace {

EntryProblem Problem(size_t index, ProblemKind kind) {
  EntryProblem problem;
  problem.index = index;
  problem.kind = kind;
  return problem;
}

EntryProblem Unreadable(size_t index, int code) {
  EntryProblem problem = Problem(index, ProblemKind::Unreadable);
  problem.error_code = code;
  return problem;
}

EntryCheck Found(EntryProblem problem) {
  EntryCheck check;
  check.problem = std::move(problem);
  return check;
}

}  // namespace

NativePath NativeRelativePath(const EntryPath& name) {
  NativePath path;
  for (const std::string_view component : name.components) AppendPathComponent(path, NativeFromBytes(component));
  return path;
}

namespace {

// What CheckEntryPath makes of `status`, found at the entry's `path`.
EntryCheck Judge(const ContentManifestPayload_FileMapping& entry, size_t index, const NativePath& path,
                 const PathStatus& status, BeneathLookup& lookup) {
  // The folder flag wins: an entry with that flag and a link target is judged as a folder.
  const bool is_folder = entry.flags() & FolderFlag;
  const bool is_link = !is_folder && !entry.linktarget().empty();
  // Errors, missing paths and paths outside come before any comparison of kinds; further down they
  // would be reported as NotAFolder, Link or NotAFile.
  if (status.error != 0) return Found(Unreadable(index, status.error));
  if (status.kind == PathKind::Missing) return Found(Problem(index, ProblemKind::Missing));
  if (status.kind == PathKind::Outside) return Found(Problem(index, ProblemKind::Outside));
  if (is_folder) return status.kind == PathKind::Folder ? EntryCheck{} : Found(Problem(index, ProblemKind::NotAFolder));
  if (is_link) {
    const LinkTarget link = status.kind == PathKind::Link ? lookup.ReadLink(path) : LinkTarget{};
    if (link.error != 0) return Found(Unreadable(index, link.error));
    if (link.is_link && link.target == entry.linktarget()) return {};
    EntryProblem problem = Problem(index, ProblemKind::Link);
    problem.expected_link = entry.linktarget();
    if (link.is_link) problem.found_link = link.target;
    return Found(std::move(problem));
  }
  if (status.kind != PathKind::File) return Found(Problem(index, ProblemKind::NotAFile));
  if (status.size != entry.size()) {
    EntryProblem problem = Problem(index, ProblemKind::Size);
    problem.expected_size = entry.size();
    problem.found_size = status.size;
    return Found(std::move(problem));
  }
  // No problem yet, but the contents must be read; CheckEntryPath fills in the empty status.
  return {std::nullopt, true, {}};
}

}  // namespace

EntryCheck CheckEntryPath(const ContentManifestPayload_FileMapping& entry, size_t index, BeneathLookup& lookup) {
  const EntryPath name = ParseEntryName(entry.filename(), WindowsFileNames);
  if (!name.safe) return Found(Problem(index, ProblemKind::UnsafeName));
  const NativePath path = NativeRelativePath(name);
  // The same test as in Judge, and the two must agree: a link entry needs the status of the link
  // itself, or Judge would not see PathKind::Link.
  const bool is_link = !(entry.flags() & FolderFlag) && !entry.linktarget().empty();
  const PathStatus status = lookup.Status(path, !is_link);
  EntryCheck check = Judge(entry, index, path, status, lookup);
  check.status = status;
  return check;
}

std::string ModeDisagreement(const ContentManifestPayload_FileMapping& entry, uint32_t mode_bits) {
  constexpr uint32_t OwnerExecute = 0100, AnyWrite = 0222;
  std::string text;
  const bool executable = entry.flags() & ExecutableFlag;
  // With X and R both set and mode 0644, the owner-execute bit is missing and 0200 is a write bit,
  // so the text becomes "executable and read-only".
  if (executable != ((mode_bits & OwnerExecute) != 0)) text = executable ? "executable" : "not executable";
  // Tested one way only: a file without write bits is not reported when its entry lacks R.
  if ((entry.flags() & ReadOnlyFlag) && (mode_bits & AnyWrite) != 0)
    text += text.empty() ? "read-only" : " and read-only";
  return text;
}
