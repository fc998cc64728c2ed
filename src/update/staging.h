#pragma once

#include <set>
#include <string>

#include "platform/folder_writer.h"

// The staging folder FOLDER/.manifest-update of a run that writes: new files are made
// there and renamed into place once all are made; its lock keeps a second run out. What a
// run leaves there (only when it failed while renaming, or was stopped) is a source of
// chunks for the next run, checked like any other.
class Staging {
 public:
  // Makes the staging folder (replacing a file or link that stands at its name), takes its
  // lock (in a regular file: anything else at the lock's name is replaced), and notes the complete files an earlier run left there. Raises
  // std::runtime_error(FolderLockedMessage) when another run holds the lock.
  explicit Staging(const FolderTree& tree);
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // The path of `name` in the staging folder.
  TreePath Path(const std::string& name) const;

  // True when an earlier run left a complete staged file of this name.
  bool LeftBefore(const std::string& name) const;

  // The run is done: the staging folder goes, with all it holds, the lock last; a folder
  // in which another run has taken a new lock meanwhile is left to that run.
  void Remove();

  // The run failed before anything was renamed into place: what it made goes; what earlier
  // runs left stays (it may hold the only copy of a chunk), and with nothing of theirs, the
  // staging folder goes too. Quiet: an error is already on its way.
  void Abandon() noexcept;

 private:
  const FolderTree& tree_;
  TreeLock lock_;
  std::set<std::string> left_before_;  // names, as bytes
};

// The complete staged files that a run left in the staging folder of `tree`, by name, as
// a dry run sees them: without the lock, and none when there is no staging folder.
std::set<std::string> StagedLeftovers(const FolderTree& tree);

// The staged name of the file of a mapping at the folded path `key`: the hex SHA-1 of the
// key, the same in every run. `suffix` names the part being written (".part") or a link
// made to be renamed into place (".link").
std::string StagedName(const std::string& key, const char* suffix = "");
