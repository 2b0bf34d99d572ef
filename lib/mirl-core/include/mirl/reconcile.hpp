#pragma once
// Reconciliation: the claims of a task file checked against the file itself,
// the task files it references inside the project and the git history. It
// only reports; a finding with a mechanical remedy carries it as an edit.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mirl/error.hpp"
#include "mirl/parse.hpp"
#include "mirl/write.hpp"

namespace mirl::reconcile {

// What one git run may take before it counts as failed.
inline constexpr std::chrono::milliseconds kReconcileGitTimeout{30'000};

struct FindingEvidence {
  std::optional<std::size_t> line;  // 1-based, in the reconciled file
  std::string category;             // "stable-id", "source-line", "completion-claim", "dependency",
                                    // "reference", "commit-range" or "changed-file"
  std::string detail;
  std::optional<std::string> path;
  bool operator==(const FindingEvidence&) const = default;
};

// The proposal that the task be marked completed.
struct CompletedState {
  bool operator==(const CompletedState&) const = default;
};
// A replacement stable ID, or the completed state.
using Proposal = std::variant<std::string, CompletedState>;

struct ReconcileFinding {
  std::optional<std::string> task_id;
  std::string code;
  std::vector<FindingEvidence> evidence;
  std::optional<write::EditOp> fix;  // tasks named by their index in the file's task list
  std::optional<Proposal> proposal;
};

struct ReconcileReport {
  std::vector<ReconcileFinding> errors;
  std::vector<ReconcileFinding> warnings;
  std::vector<std::string> skipped;
};

struct ReconcileOptions {
  bool semantic = false;
};

struct SemanticCandidate {
  std::string task_id;
  std::string body;
  std::vector<FindingEvidence> evidence;  // the commit range, then one record per changed file
  bool operator==(const SemanticCandidate&) const = default;
};

struct SemanticVerdict {
  std::string task_id;
  std::string code;
  std::vector<FindingEvidence> evidence;
  bool completed = false;
};

struct SemanticReview {
  std::vector<SemanticVerdict> verdicts;
  std::vector<std::string> notes;
};

// A reviewer of open tasks whose evidence held up. The application has none.
class SemanticReconciler {
 public:
  virtual ~SemanticReconciler() = default;
  virtual SemanticReview review(const parse::TaskFile& file, const std::vector<SemanticCandidate>& candidates) const = 0;
};

struct ReconcileContext {
  std::filesystem::path repo_root;  // git's working folder; references resolve against it
  const SemanticReconciler* semantic_reconciler = nullptr;
  std::chrono::milliseconds git_timeout = kReconcileGitTimeout;
};

ReconcileFinding new_reconcile_finding(std::optional<std::string> task_id, std::string code, FindingEvidence evidence);

// `git cat-file -e {revision}^{commit}` exits 0. A revision that could be read
// as an option is no commit and is never passed to git.
bool git_commit_exists(const std::filesystem::path& repo_root, std::string_view revision,
                       std::chrono::milliseconds timeout = kReconcileGitTimeout);

// The same answer for many revisions from one `git cat-file --batch-check`;
// a failed run answers false for all.
std::vector<bool> git_commits_exist(const std::filesystem::path& repo_root, std::span<const std::string> revisions,
                                    std::chrono::milliseconds timeout = kReconcileGitTimeout);

// Never fails of its own: every problem is a finding, a note in `skipped`, or
// passed over.
Result<ReconcileReport> reconcile_task_file(const ReconcileContext& context, const parse::TaskFile& file,
                                            const ReconcileOptions& options);

}  // namespace mirl::reconcile
