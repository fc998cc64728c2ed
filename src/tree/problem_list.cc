/*
 * Keeps problems as parallel lists and puts each together again when it is looked at. Add appends
 * an index and a kind for each problem, and for some kinds one value to that kind's side list. The
 * switches in Add, operator* and operator++ must cover the same kinds, or later problems would
 * show values that belong to others.
 */
#include "tree/tree_result.h"

#include "platform/system_error.h"

void ProblemList::Add(const EntryProblem& problem) {
  indexes_.push_back(static_cast<uint32_t>(problem.index));
  kinds_.push_back(problem.kind);
  switch (problem.kind) {
    case ProblemKind::Size: found_sizes_.push_back(problem.found_size); break;
    case ProblemKind::Link: found_links_.push_back(problem.found_link); break;
    case ProblemKind::Damaged: damage_.push_back({problem.chunks, problem.whole_file}); break;
    case ProblemKind::Unreadable: errors_.push_back(problem.error_code); break;
    case ProblemKind::Mode: modes_.push_back(problem.found_mode); break;
    default: break;
  }
}

EntryProblem ProblemList::Iterator::operator*() const {
  EntryProblem problem;
  problem.index = list_->indexes_[at_];
  problem.kind = list_->kinds_[at_];
  // The payload must be set and still hold its mappings in the order that the stored indexes refer
  // to.
  const auto& entry = list_->payload_->mappings(static_cast<int>(problem.index));
  switch (problem.kind) {
    case ProblemKind::Size:
      problem.expected_size = entry.size();
      problem.found_size = list_->found_sizes_[size_];
      break;
    case ProblemKind::Link:
      problem.expected_link = entry.linktarget();
      problem.found_link = list_->found_links_[link_];
      break;
    case ProblemKind::Damaged:
      problem.chunks = list_->damage_[damage_].chunks;
      problem.whole_file = list_->damage_[damage_].whole_file;
      break;
    case ProblemKind::Unreadable:
      problem.error_code = list_->errors_[error_];
      // Only the code was stored; the text is made anew at each look.
      problem.error = SystemErrorText(problem.error_code);
      break;
    case ProblemKind::Mode: problem.found_mode = list_->modes_[mode_]; break;
    default: break;
  }
  return problem;
}

ProblemList::Iterator& ProblemList::Iterator::operator++() {
  // For the kinds Size, Missing, Size, size_ goes 0, 1, 1, so the third problem reads
  // found_sizes_[1]. The kind is read before at_ moves on, since it is the problem being left that
  // used up a value.
  switch (list_->kinds_[at_]) {
    case ProblemKind::Size: ++size_; break;
    case ProblemKind::Link: ++link_; break;
    case ProblemKind::Damaged: ++damage_; break;
    case ProblemKind::Unreadable: ++error_; break;
    case ProblemKind::Mode: ++mode_; break;
    default: break;
  }
  ++at_;
  return *this;
}
