#pragma once

#include <set>
#include <string>

#include "platform/folder_writer.h"

// The staging folder FOLDER/.manifest-update of a run that writes: new files are made
// there and renamed into place once all are made; its lock keeps a second run out. What a
// run leaves there (the copies of a run that failed, ended in an error or was stopped,
// complete or being written) is a source of chunks for the next run, checked like any other.
class Staging {
 public:
  // Makes the staging folder (replacing a file or link that stands at its name) and takes
  // its lock (in a regular file: anything else at the lock's name is replaced). Raises
  // std::runtime_error(FolderLockedMessage) when another run holds it.
  explicit Staging(const FolderTree& tree);
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // The path of `name` in the staging folder.
  TreePath Path(const std::string& name) const;

  // The run left every entry intact: the staging folder goes, with all it holds, the lock
  // last; a folder in which another run has taken a new lock meanwhile is left to that run.
  void Remove();

  // The run ends otherwise: every staged copy stays for the next run; the staging folder
  // goes only when it holds nothing else than the lock (and subfolders left empty). Quiet when `quiet` (an error is
  // already on its way).
  void Leave(bool quiet);

 private:
  const FolderTree& tree_;
  TreeLock lock_;
};

// The names of the staged files in the staging folder of `tree` (StagedPath), complete
// copies and parts being written alike, as a dry run sees them too: without the lock, and none when
// there is no staging folder.
std::set<std::string> StagedLeftovers(const FolderTree& tree);

// The staged name of the file of a mapping at the folded path `key`: the hex SHA-1 of the
// key, the same in every run. `suffix` names the part being written (StagedPartSuffix) or a
// link made to be renamed into place (".link").
inline constexpr char StagedPartSuffix[] = ".part";
std::string StagedName(const std::string& key, const char* suffix = "");

// Where the staged file `name` (a StagedName) lies: in the staging folder's subfolder named
// by the name's first two hex digits, so that no one folder holds every staged file (the
// system searches and changes a folder of very many names slowly, one thread at a time).
TreePath StagedPath(const std::string& name);

// The subfolder of the staging folder that holds the staged file `name`.
TreePath StagedBucket(const std::string& name);
