/*
 * Uses git to check the commit range that serves as a task's evidence and to work out where one
 * starts. The calls here go through run_git with the caller's timeout, and failures come back as
 * values. History is read oldest first, so the first commit that adds a stable ID is taken as its
 * introduction. find_evidence_start then pairs that commit, or the start of an existing range,
 * with HEAD, while check_evidence_range holds a given range to the same rule: it ends at HEAD and
 * is not empty.
 */
#include <unordered_set>

#include "mirl/desktop.hpp"
#include "util/git_runner.hpp"
#include "util/text.hpp"

namespace mirl::desktop {

namespace {

constexpr std::string_view kNotCommitNames = "evidence range ends must be commit names";

GitError to_git_error(util::GitFailure f) { return GitError{std::move(f.message), f.timed_out}; }

// "--end-of-options" keeps a revision that starts with "-" from being read as an option.
GitAnswer resolve_commit(const std::filesystem::path& folder, const std::string& revision,
                         std::chrono::milliseconds timeout) {
  // The "^{commit}" suffix peels an annotated tag down to its commit and makes git fail for a tree
  // or a blob, so results can be compared with git_head as text.
  return run_git(folder, {"rev-parse", "--verify", "--end-of-options", revision + "^{commit}"}, timeout);
}

}  // namespace

GitAnswer run_git(const std::filesystem::path& folder, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout) {
  auto r = util::run_git(folder, args, util::GitOptions{.input = {}, .timeout = timeout});
  if (!r) return std::unexpected(to_git_error(std::move(r).error()));
  return std::move(*r);
}

// A bare "tasks.md" has an empty parent path, so it gives "."; "docs/tasks.md" gives "docs".
std::filesystem::path git_folder_for(const std::filesystem::path& task_path) {
  std::filesystem::path folder = task_path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// Fails in a repository that has no commits yet, because HEAD then names nothing.
GitAnswer git_head(const std::filesystem::path& folder, std::chrono::milliseconds timeout) {
  return run_git(folder, {"rev-parse", "--verify", "--end-of-options", "HEAD^{commit}"}, timeout);
}

// Expects the log oldest first, with a "commit:" line ahead of each patch, as
// stable_id_git_history asks for. Pairs come out in order of first appearance.
Introductions parse_stable_id_history(std::string_view log) {
  Introductions out;
  std::unordered_set<std::string> seen;
  std::optional<std::string> commit;
  while (!log.empty()) {
    const std::size_t nl = log.find('\n');
    // With no newline left, nl is npos and substr takes the whole rest, so an unended last line is
    // still read.
    std::string_view line = log.substr(0, nl);
    log = nl == std::string_view::npos ? std::string_view{} : log.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Text from the file can't pass for this line, since patch content starts with "+", "-" or a
    // space.
    if (line.size() >= 7 && line.starts_with("commit:")) {
      commit = std::string(line.substr(7));
      continue;
    }
    // "+++" opens the patch's file header, which is not added text.
    if (!commit || !line.starts_with("+") || line.starts_with("+++")) continue;
    std::string_view rest = line.substr(1);
    // One line may hold several markers: "+a <!--t:x1--> b <!--t:x2-->" yields x1, then x2. A
    // marker left open ends the scan of its line.
    for (;;) {
      const std::size_t open = rest.find("<!--t:");
      if (open == std::string_view::npos) break;
      rest.remove_prefix(open + 6);
      const std::size_t close = rest.find("-->");
      if (close == std::string_view::npos) break;
      std::string id(rest.substr(0, close));
      rest.remove_prefix(close + 3);
      if (id.empty()) continue;
      // The first sighting wins, so a later commit that moves or rewrites the line does not change
      // the ID's commit. The set copies the ID before it is moved into the result.
      if (seen.insert(id).second) out.emplace_back(std::move(id), *commit);
    }
  }
  return out;
}

std::expected<Introductions, GitError> stable_id_git_history(const std::filesystem::path& folder,
                                                             const std::string& file_name,
                                                             const std::optional<std::string>& range,
                                                             std::chrono::milliseconds timeout) {
  // A repository's textconv and external diff programs have no business here.
  std::vector<std::string> args = {"log", "--no-textconv", "--no-ext-diff", "--reverse", "--format=commit:%H", "-p",
                                   "--end-of-options"};
  // Without a range, git log walks back from HEAD.
  if (range) args.push_back(*range);
  // Keeps a file name that is also a branch name from being read as a revision.
  args.push_back("--");
  args.push_back(file_name);
  auto log = run_git(folder, args, timeout);
  if (!log) return std::unexpected(std::move(log).error());
  return parse_stable_id_history(*log);
}

Result<void> check_evidence_range(const std::filesystem::path& task_path, const EvidenceRange& range,
                                  std::chrono::milliseconds timeout) {
  // Both ends are screened before any git process starts.
  for (const std::string* end : {&range.from, &range.to}) {
    if (end->empty() || end->front() == '-') return std::unexpected(invalid_line_error(kNotCommitNames));
  }
  const std::filesystem::path folder = git_folder_for(task_path);
  auto head = git_head(folder, timeout);
  if (!head) return std::unexpected(invalid_line_error(head.error().message));
  auto from = resolve_commit(folder, range.from, timeout);
  if (!from) return std::unexpected(invalid_line_error(from.error().message));
  auto to = resolve_commit(folder, range.to, timeout);
  if (!to) return std::unexpected(invalid_line_error(to.error().message));
  // The resolved commits are compared, not the spellings, so a branch name and HEAD count as empty
  // when both point at the same commit.
  if (*from == *to) return std::unexpected(invalid_line_error("evidence range must not be empty"));
  if (*to != *head) return std::unexpected(invalid_line_error("evidence range must end at current HEAD"));
  return {};
}

// Runs no git itself: the caller looks up HEAD, the introductions and the existing starts
// beforehand and passes them in.
EvidenceAvailability find_evidence_start(const GitAnswer& head,
                                         const std::unordered_map<std::string, std::string>& introductions,
                                         const std::unordered_map<std::string, std::optional<std::string>>& resolved,
                                         const std::string& stable_id, const std::optional<std::string>& existing) {
  if (!head) return EvidenceAvailability::unavailable(head.error().message);
  std::string from;
  // "abc..def" gives the start "abc". A value without ".." is treated as if there were none, and
  // the introduction is used instead.
  const std::size_t dots = existing ? existing->find("..") : std::string::npos;
  if (dots != std::string::npos) {
    const std::string start = existing->substr(0, dots);
    auto it = resolved.find(start);
    // A start that was not looked up and one that did not resolve are refused alike.
    if (it == resolved.end() || !it->second) {
      return EvidenceAvailability::unavailable("existing evidence start " + start + " is not a commit in this repository");
    }
    from = *it->second;
  } else {
    auto it = introductions.find(stable_id);
    if (it == introductions.end()) {
      return EvidenceAvailability::unavailable("stable ID " + stable_id + " was not found in the task file's git history");
    }
    from = it->second;
  }
  // A git range leaves out its own start commit, so a task introduced in HEAD itself has nothing
  // after it to show.
  if (from.empty() || from == *head) return EvidenceAvailability::unavailable("evidence would be an empty HEAD..HEAD range");
  return EvidenceAvailability::available(std::move(from), *head);
}

}  // namespace mirl::desktop
