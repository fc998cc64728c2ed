/*
 * Compares what stands at one mapping's path with the mapping itself, from the name, the path's
 * status and a link's target, without reading file contents. The checks run in a fixed order:
 * name, status, presence, then folder, link or regular file. The first mismatch ends the look, so
 * a mapping yields one problem at most, and only a regular file of the stored size asks for its
 * contents to be checked.
 */
#include "verify/entry_checks.h"

#include "platform/native_text.h"
#include "platform/path_status.h"
#include "platform/system_error.h"
#include "verify/entry_name.h"

namespace {

EntryProblem Problem(size_t index, ProblemKind kind) {
  EntryProblem problem;
  problem.index = index;
  problem.kind = kind;
  return problem;
}

EntryProblem Unreadable(size_t index, int code) {
  EntryProblem problem = Problem(index, ProblemKind::Unreadable);
  problem.error = SystemErrorText(code);
  return problem;
}

// The path stays empty and check_contents false in such a result.
EntryCheck Found(EntryProblem problem) {
  EntryCheck check;
  check.problem = std::move(problem);
  return check;
}

NativePath Under(const NativePath& folder, const EntryPath& name) {
  NativePath path = folder;
  for (const std::string_view component : name.components) AppendPathComponent(path, NativeFromBytes(component));
  return path;
}

}  // namespace

EntryCheck CheckEntryPath(const ContentManifestPayload_FileMapping& entry, size_t index, const NativePath& folder) {
  const EntryPath name = ParseEntryName(entry.filename(), WindowsFileNames);
  // This must come before Under, so that an unsafe name is never joined to the folder or looked
  // up.
  if (!name.safe) return Found(Problem(index, ProblemKind::UnsafeName));
  EntryCheck check;
  check.path = Under(folder, name);
  const bool is_folder = entry.flags() & FolderFlag;
  // The folder flag wins: an entry that has both the flag and a link target is checked as a
  // folder.
  const bool is_link = !is_folder && !entry.linktarget().empty();
  // For a link entry the last argument is false, and the link branch below relies on getting
  // PathKind::Link for the link itself.
  const PathStatus status = StatusOf(check.path.c_str(), !is_link);
  if (status.error != 0) return Found(Unreadable(index, status.error));
  if (status.kind == PathKind::Missing) return Found(Problem(index, ProblemKind::Missing));
  if (is_folder) {
    if (status.kind != PathKind::Folder) check.problem = Problem(index, ProblemKind::NotAFolder);
    return check;
  }
  if (is_link) {
    const LinkTarget link = status.kind == PathKind::Link ? ReadLinkTarget(check.path.c_str()) : LinkTarget{};
    if (link.error != 0) return Found(Unreadable(index, link.error));
    if (!link.is_link || link.target != entry.linktarget()) {
      EntryProblem problem = Problem(index, ProblemKind::Link);
      problem.expected_link = entry.linktarget();
      // Left empty when the path holds something other than a link, which the reports tell apart
      // from a wrong target.
      if (link.is_link) problem.found_link = link.target;
      check.problem = std::move(problem);
    }
    return check;
  }
  if (status.kind != PathKind::File) {
    check.problem = Problem(index, ProblemKind::NotAFile);
  } else if (status.size != entry.size()) {
    EntryProblem problem = Problem(index, ProblemKind::Size);
    problem.expected_size = entry.size();
    problem.found_size = status.size;
    check.problem = std::move(problem);
  } else {
    check.check_contents = true;
  }
  return check;
}
