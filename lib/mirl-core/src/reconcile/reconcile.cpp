/*
 * Checks a task file against itself, the files it refers to and the Git history, and gathers what
 * it finds in one report. reconcile_task_file runs the steps in order: duplicate IDs, odd
 * checkboxes, completions with dependencies and references, then evidence ranges, then an optional
 * semantic review. Open tasks whose commit range exists and was not reverted become the candidates
 * handed to that review. A check that can't be carried out is noted as skipped instead of failing
 * the run. Nothing here edits the file; fixes are only attached to findings.
 */
#include "mirl/reconcile.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "mirl/io.hpp"
#include "util/commit_batch.hpp"
#include "util/git_runner.hpp"
#include "util/path_components.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace mirl::reconcile {

// The two constants are declared apart, so changing just one of them stops the build here.
static_assert(kReconcileGitTimeout == util::kGitTimeout);

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGitUnavailable = "git evidence check skipped: git unavailable or not a repository";
constexpr std::string_view kIncompleteHistory = "git evidence check skipped: shallow or partial clone has incomplete history";
constexpr std::string_view kNoReviewer = "semantic check skipped: no semantic reconciler is configured";
// The wording git itself puts into the message of a revert, followed by the full hash of the
// reverted commit.
constexpr std::string_view kRevertMark = "This reverts commit ";

// FROM and TO come from task lines, possibly of an untrusted clone: an end
// that git could read as an option never reaches it.
bool could_be_option(std::string_view end) { return end.starts_with('-'); }

bool has_token(const parse::Task& t, parse::TokenKind kind) {
  return std::any_of(t.tokens.begin(), t.tokens.end(), [&](const parse::TaskToken& k) { return k.kind == kind; });
}

// Stable ID -> the index of the first task that carries it.
std::unordered_map<std::string_view, std::size_t> first_task_with_id(const parse::TaskFile& file) {
  // The keys are views into the tasks' own IDs, so the map must not outlive the file or a change
  // to it.
  std::unordered_map<std::string_view, std::size_t> first;
  for (std::size_t i = 0; i < file.tasks.size(); ++i) {
    // try_emplace leaves an existing entry alone, which is what makes the first holder of a
    // duplicated ID win.
    if (file.tasks[i].id) first.try_emplace(*file.tasks[i].id, i);
  }
  return first;
}

// The 1-based line of every task, counted over the whole text in one pass.
std::vector<std::size_t> task_lines(const parse::TaskFile& file) {
  std::vector<std::size_t> lines;
  lines.reserve(file.tasks.size());
  std::size_t at = 0, line = 1;
  for (const parse::Task& t : file.tasks) {
    // A start beyond the text is clamped to its end, so the iterators below stay in range.
    const std::size_t start = std::min(t.line_range.start, file.text.size());
    if (start < at) {  // not in text order: count from the top
      at = 0;
      line = 1;
    }
    // Only the stretch since the previous task is counted. With tasks starting at 0 and 40 and two
    // line feeds between them, the lines are 1 and 3.
    line += static_cast<std::size_t>(std::count(file.text.begin() + static_cast<std::ptrdiff_t>(at),
                                                file.text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
    at = start;
    lines.push_back(line);
  }
  return lines;
}

bool git_ok(const ReconcileContext& ctx, std::vector<std::string> args) {
  return util::run_git(ctx.repo_root, args, util::GitOptions{{}, ctx.git_timeout}).has_value();
}

// A failed command counts as "not true". That suits config --get, which exits with an error when
// the key is not set.
bool git_says_true(const ReconcileContext& ctx, std::vector<std::string> args) {
  auto r = util::run_git(ctx.repo_root, args, util::GitOptions{{}, ctx.git_timeout});
  return r && text::trim_white_space(*r) == "true";
}

// The messages of HEAD's history, or none when git fails or prints nothing.
// Megabytes here: the text is converted only when it is not UTF-8 already,
// and never copied to be trimmed.
std::optional<std::string> read_history(const ReconcileContext& ctx) {
  // Per commit: hash, NUL, message, NUL and a record separator. Messages span several lines, so a
  // line feed could not mark where one ends.
  const std::vector<std::string> args = {"log", "--format=%H%x00%B%x00%x1e"};
  auto run = util::run_process("git", args, ctx.repo_root, {}, ctx.git_timeout);
  if (!run || run->exit_code != 0 || text::trim_white_space(run->out).empty()) return std::nullopt;
  if (!text::is_valid_utf8(run->out)) return util::utf8_lossy(run->out);
  return std::move(run->out);
}

// The text after each "This reverts commit " up to its line end, sorted: an
// end is named by a revert exactly when it is a prefix of one of them.
class Reverts {
 public:
  // `log` holds records "{hash}\0{message}\0\x1e"; a repeated hash replaces
  // the earlier message.
  explicit Reverts(std::string_view log) {
    // Keyed by hash so that a record seen twice counts once, with its later message.
    std::unordered_map<std::string_view, std::vector<std::string_view>> by_commit;
    while (!log.empty()) {
      const std::size_t cut = log.find('\x1e');
      // Trimming takes off the line feed that git writes between records, which would otherwise
      // stand in front of the hash.
      std::string_view piece = text::trim_white_space(log.substr(0, cut));
      log = cut == std::string_view::npos ? std::string_view{} : log.substr(cut + 1);
      const std::size_t nul = piece.find('\0');
      // A piece without NUL is no record, for instance what remains after the last separator.
      if (nul == std::string_view::npos) continue;
      const std::string_view hash = text::trim_white_space(piece.substr(0, nul));
      std::string_view message = piece.substr(nul + 1);
      while (!message.empty() && message.front() == '\0') message.remove_prefix(1);
      while (!message.empty() && message.back() == '\0') message.remove_suffix(1);
      message = text::trim_white_space(message);
      std::vector<std::string_view> named;
      // One message can name several reverted commits, so the search goes on after each hit.
      for (std::size_t at = message.find(kRevertMark); at != std::string_view::npos;
           at = message.find(kRevertMark, at + 1)) {
        const std::string_view after = message.substr(at + kRevertMark.size());
        named.push_back(after.substr(0, after.find('\n')));
      }
      // Only reverts are kept; a later record of a kept hash still replaces it.
      if (!named.empty()) {
        by_commit[hash] = std::move(named);
      } else if (auto it = by_commit.find(hash); it != by_commit.end()) {
        // The later message names no revert, so what the earlier one named must not count any
        // more.
        it->second.clear();
      }
    }
    for (const auto& [hash, named] : by_commit) texts_.insert(texts_.end(), named.begin(), named.end());
    // names() searches by halves and needs this order.
    std::sort(texts_.begin(), texts_.end());
  }

  bool names(std::string_view end) const {
    // In sorted order the texts sharing a prefix stand together, beginning at the first text not
    // less than it, so testing that single one is enough. Among "1a2b." and "9c0d.", the end "9c"
    // lands on the second and matches; "9d" lands past the end and does not.
    auto it = std::lower_bound(texts_.begin(), texts_.end(), end);
    return it != texts_.end() && it->starts_with(end);
  }

 private:
  std::vector<std::string_view> texts_;  // views into the log, which outlives this
};

// Per referenced file, the stable IDs it holds; none when it was not loaded.
class ReferencedFiles {
 public:
  // If the folder can't be resolved, root_ stays empty and look_up answers Dead for any path.
  explicit ReferencedFiles(const fs::path& repo_root) {
    std::error_code ec;
    fs::path root = fs::canonical(repo_root, ec);
    if (!ec) root_ = root.string();
  }

  // Dead means the path or the ID in it is not there; Unreadable means the file exists but could
  // not be loaded, so nothing can be said about its IDs.
  enum class Verdict { Found, Dead, Unreadable };

  // PATH resolves against the project folder, and nothing outside it is
  // opened: an absolute path or one whose real path leaves the folder counts
  // as a missing entry.
  Verdict look_up(const fs::path& repo_root, const std::string& path_text, const std::string& id) {
    if (!root_) return Verdict::Dead;
    const fs::path written(path_text);
    if (written.empty() || written.is_absolute()) return Verdict::Dead;
    std::error_code ec;
    // canonical follows links and removes "..", and fails if the path does not exist. The test
    // against the root has to come after it, or a link inside the folder could lead outside
    // unnoticed.
    const fs::path real = fs::canonical(repo_root / written, ec);
    if (ec || !text::path_within(real.string(), *root_)) return Verdict::Dead;
    // The real path is the key, so different spellings of one file share a single load. A failed
    // load is remembered too, as an entry without a set, and is not tried again.
    auto [it, fresh] = loaded_.try_emplace(real.string());
    if (fresh) {
      if (auto file = io::load_task_file(real)) {
        std::unordered_set<std::string> ids;
        for (const parse::Task& t : file->tasks) {
          if (t.id) ids.insert(*t.id);
        }
        it->second = std::move(ids);
      }
    }
    if (!it->second) return Verdict::Unreadable;
    return it->second->contains(id) ? Verdict::Found : Verdict::Dead;
  }

 private:
  std::optional<std::string> root_;
  std::unordered_map<std::string, std::optional<std::unordered_set<std::string>>> loaded_;
};

// Step 2: every later task carrying an ID already seen.
void check_duplicates(const parse::TaskFile& file, const std::vector<std::size_t>& lines,
                      std::unordered_set<std::string> known_ids, ReconcileReport& report) {
  // IDs that some dependency or reference in this file points to. If such an ID is held twice,
  // renaming one holder could change which task is meant, so those duplicates get no automatic
  // fix.
  std::unordered_set<std::string_view> referred;
  for (const parse::Task& t : file.tasks) {
    for (const parse::TaskToken& k : t.tokens) {
      if (k.kind == parse::TokenKind::Dependency) referred.insert(k.value);
      // In a reference, value is the path and value2 the ID.
      if (k.kind == parse::TokenKind::Reference) referred.insert(k.value2);
    }
  }
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < file.tasks.size(); ++i) {
    const parse::Task& t = file.tasks[i];
    // insert reports whether the ID was new, so tasks without an ID and the first holder of each
    // ID are passed over.
    if (!t.id || seen.insert(*t.id).second) continue;
    auto fresh = io::generate_stable_id(known_ids);
    if (!fresh) continue;
    // Remembered at once, so that a further duplicate in the same run is not offered the same new
    // ID.
    known_ids.insert(*fresh);
    // The fix replaces a stable-ID token, so a task without one is passed over.
    if (!has_token(t, parse::TokenKind::StableId)) continue;
    ReconcileFinding f =
        new_reconcile_finding(*t.id, "duplicate-id", FindingEvidence{lines[i], "stable-id", *t.id, std::nullopt});
    if (!referred.contains(*t.id)) {
      // The replacement is given both as written text and as parsed value, together with the index
      // of the task it belongs to.
      f.fix = write::EditToken{std::string(parse::kStableIdOpen) + *fresh + std::string(parse::kCommentClose),
                               parse::TokenValue{parse::TokenKind::StableId, *fresh, {}, 0}, i};
      f.proposal = Proposal{*fresh};
    }
    report.errors.push_back(std::move(f));
  }
}

// Step 4: completions, dependencies and references of the tasks with an ID.
void check_tasks(const ReconcileContext& ctx, const parse::TaskFile& file, const std::vector<std::size_t>& lines,
                 ReconcileReport& report) {
  const auto first_with_id = first_task_with_id(file);
  // Lives for this one call, so each referenced file is loaded at most once per check however many
  // tasks point to it.
  ReferencedFiles referenced(ctx.repo_root);
  for (std::size_t i = 0; i < file.tasks.size(); ++i) {
    const parse::Task& t = file.tasks[i];
    if (!t.id) continue;
    if (t.completed && !has_token(t, parse::TokenKind::Evidence)) {
      report.warnings.push_back(
          new_reconcile_finding(*t.id, "completed-without-evidence",
                                {lines[i], "completion-claim", "task is checked without a Git evidence range", {}}));
    }
    for (const parse::TaskToken& k : t.tokens) {
      if (k.kind == parse::TokenKind::Dependency) {
        auto dep = first_with_id.find(k.value);
        // A dependency on an ID no task carries is an error. One on an existing but open task is
        // only a warning, and only when the dependent task is checked off.
        if (dep == first_with_id.end()) {
          report.errors.push_back(
              new_reconcile_finding(*t.id, "orphan-dependency", {lines[i], "dependency", k.value, {}}));
        } else if (t.completed && !file.tasks[dep->second].completed) {
          // This finding carries no line number, unlike the others in this loop.
          report.warnings.push_back(
              new_reconcile_finding(*t.id, "completed-with-open-dependency", {{}, "dependency", k.value, {}}));
        }
      } else if (k.kind == parse::TokenKind::Reference) {
        // Only Dead is reported. An unreadable file proves neither that the ID is there nor that
        // it is missing, so it passes without a finding.
        if (referenced.look_up(ctx.repo_root, k.value, k.value2) == ReferencedFiles::Verdict::Dead) {
          report.errors.push_back(
              new_reconcile_finding(*t.id, "dead-reference", {lines[i], "reference", k.value2, k.value}));
        }
      }
    }
  }
}

// An evidence token with the index of its task. The pointer leads into the file's tasks, which
// must stay unchanged while ranges are held.
struct Range {
  std::size_t task;
  const parse::TaskToken* token;
};

std::vector<std::string> changed_paths(const ReconcileContext& ctx, const std::string& from, const std::string& to) {
  // The caret starts the diff at the parent of FROM, so FROM's own changes are included: with
  // history A, B, C, D and the range B..D, the files changed between A and D are listed.
  const std::vector<std::string> args = {"diff", "--name-only", "--end-of-options", from + "^.." + to};
  auto run = util::run_process("git", args, ctx.repo_root, {}, ctx.git_timeout);
  std::vector<std::string> paths;
  // A failure, such as a FROM without a parent, gives an empty list. The candidate then goes to
  // review with its range alone.
  if (!run || run->exit_code != 0) return paths;
  const std::string out = util::utf8_lossy(run->out);
  std::string_view rest = out;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // A carriage return is dropped only in front of a line feed; a last line without one keeps it.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    paths.emplace_back(line);
  }
  return paths;
}

// Step 6: every evidence range of the tasks with an ID; the open tasks whose
// range held up become candidates of the semantic layer.
void check_ranges(const ReconcileContext& ctx, const parse::TaskFile& file, const Reverts& reverts,
                  ReconcileReport& report, std::vector<SemanticCandidate>& candidates) {
  // The ranges are gathered first so that git is asked about all their ends in one process instead
  // of one for each.
  std::vector<Range> ranges;
  std::vector<std::string> ends;
  std::unordered_map<std::string, std::size_t> end_index;
  for (std::size_t i = 0; i < file.tasks.size(); ++i) {
    if (!file.tasks[i].id) continue;
    for (const parse::TaskToken& k : file.tasks[i].tokens) {
      if (k.kind != parse::TokenKind::Evidence) continue;
      ranges.push_back({i, &k});
      for (const std::string* end : {&k.value, &k.value2}) {
        // Each distinct end gets one slot, and end_index leads back to it. The ranges a..b and
        // b..c give the ends a, b, c, with b asked about once.
        if (end_index.try_emplace(*end, ends.size()).second) ends.push_back(*end);
      }
    }
  }
  if (ranges.empty()) return;
  const std::vector<bool> exists = git_commits_exist(ctx.repo_root, ends, ctx.git_timeout);
  auto commit = [&](const std::string& end) { return exists[end_index.at(end)]; };

  for (const Range& r : ranges) {
    const parse::Task& t = file.tasks[r.task];
    const std::string& from = r.token->value;
    const std::string& to = r.token->value2;
    FindingEvidence range{std::nullopt, "commit-range", from + ".." + to, std::nullopt};
    // Existence is tested first and each branch moves on, so a range yields at most one of the two
    // errors.
    if (!commit(from) || !commit(to)) {
      report.errors.push_back(new_reconcile_finding(*t.id, "evidence-missing", std::move(range)));
      continue;
    }
    // A revert of either end is enough to reject the range; commits between the ends are not
    // looked up.
    if (reverts.names(from) || reverts.names(to)) {
      report.errors.push_back(new_reconcile_finding(*t.id, "evidence-reverted", std::move(range)));
      continue;
    }
    // For a checked task the range only had to hold up; just the open ones are put forward as
    // possibly done.
    if (t.completed) continue;
    // One candidate per range, so a task with two good ranges appears twice. The range itself is
    // the first evidence, followed by the changed files.
    SemanticCandidate c{*t.id, t.body, {std::move(range)}};
    for (std::string& path : changed_paths(ctx, from, to)) {
      c.evidence.push_back(FindingEvidence{std::nullopt, "changed-file", path, path});
    }
    candidates.push_back(std::move(c));
  }
}

// Step 7: the reviewer's notes and verdicts.
void review(const ReconcileContext& ctx, const parse::TaskFile& file, const std::vector<SemanticCandidate>& candidates,
            ReconcileReport& report) {
  if (ctx.semantic_reconciler == nullptr) {
    report.skipped.emplace_back(kNoReviewer);
    return;
  }
  SemanticReview answer = ctx.semantic_reconciler->review(file, candidates);
  for (const std::string& note : answer.notes) report.skipped.push_back("semantic check skipped: " + note);
  const auto first_with_id = first_task_with_id(file);
  for (SemanticVerdict& v : answer.verdicts) {
    // The task ID is copied, not moved, because it is looked up again below.
    ReconcileFinding f{v.task_id, std::move(v.code), std::move(v.evidence), std::nullopt, std::nullopt};
    if (v.completed) {
      auto task = first_with_id.find(v.task_id);
      // A task already checked off needs no proposal. An ID not found in the file still gets the
      // proposal but no fix, since a fix needs the index of a task.
      if (task == first_with_id.end() || !file.tasks[task->second].completed) {
        f.proposal = Proposal{CompletedState{}};
        if (task != first_with_id.end()) f.fix = write::EditCheckbox{task->second, true};
      }
    }
    // Verdicts are reported as warnings whatever their code, so the review alone adds no errors.
    report.warnings.push_back(std::move(f));
  }
}

}  // namespace

// Gives a finding exactly one piece of evidence and leaves fix and proposal empty for the caller
// to fill.
ReconcileFinding new_reconcile_finding(std::optional<std::string> task_id, std::string code, FindingEvidence evidence) {
  ReconcileFinding f;
  f.task_id = std::move(task_id);
  f.code = std::move(code);
  f.evidence.push_back(std::move(evidence));
  return f;
}

bool git_commit_exists(const fs::path& repo_root, std::string_view revision, std::chrono::milliseconds timeout) {
  if (could_be_option(revision)) return false;
  // The suffix makes git resolve the name down to a commit, so an annotated tag passes while a
  // tree or file object fails. With -e only the exit code carries the answer.
  const std::vector<std::string> args = {"cat-file", "-e", "--end-of-options", std::string(revision) + "^{commit}"};
  auto run = util::run_process("git", args, repo_root, {}, timeout);
  return run && run->exit_code == 0;
}

// The batch form of git_commit_exists: one process, names on its input, one answer line for each.
// If that process fails, all of them count as missing.
std::vector<bool> git_commits_exist(const fs::path& repo_root, std::span<const std::string> revisions,
                                    std::chrono::milliseconds timeout) {
  std::vector<bool> exists(revisions.size(), false);
  std::vector<std::size_t> asked;
  std::string input;
  for (std::size_t k = 0; k < revisions.size(); ++k) {
    // A line break would shift every later answer; no such end is a commit.
    if (could_be_option(revisions[k]) || revisions[k].find('\n') != std::string::npos) continue;
    // Remembers which revision each question stands for, as refused ones are not sent. If the
    // second of three is refused, asked holds 0 and 2, and the second answer is stored at position
    // 2.
    asked.push_back(k);
    input += revisions[k] + "^{commit}\n";
  }
  if (asked.empty()) return exists;
  const std::vector<std::string> args = {"cat-file", "--batch-check"};
  auto run = util::run_process("git", args, repo_root, input, timeout);
  if (!run || run->exit_code != 0) return exists;
  // The answers carry no index, so they are matched to the questions by order alone.
  const std::vector<std::optional<std::string>> answers = util::parse_commit_answers(run->out, asked.size());
  for (std::size_t n = 0; n < answers.size(); ++n) exists[asked[n]] = answers[n].has_value();
  return exists;
}

Result<ReconcileReport> reconcile_task_file(const ReconcileContext& context, const parse::TaskFile& file,
                                            const ReconcileOptions& options) {
  ReconcileReport report;
  const std::vector<std::size_t> lines = task_lines(file);

  // Gathered from the whole file before the duplicate check, so that a newly generated ID can't
  // clash with one on a later task.
  std::unordered_set<std::string> known_ids;
  for (const parse::Task& t : file.tasks) {
    if (t.id) known_ids.insert(*t.id);
  }
  check_duplicates(file, lines, std::move(known_ids), report);

  for (const parse::NonstandardCheckbox& n : file.nonstandard_checkboxes) {
    report.warnings.push_back(
        new_reconcile_finding(std::nullopt, "nonstandard-checkbox", {n.line, "source-line", n.text, std::nullopt}));
  }

  check_tasks(context, file, lines, report);

  std::vector<SemanticCandidate> candidates;
  // Called on the spot, so each return leaves only the Git step, and the semantic review below
  // still gets its turn.
  [&] {
    if (!git_ok(context, {"rev-parse", "--is-inside-work-tree"})) {
      report.skipped.emplace_back(kGitUnavailable);
      return;
    }
    const bool shallow = git_says_true(context, {"rev-parse", "--is-shallow-repository"});
    // Git sets this key for a partial clone, and it is read here for the remote named origin only.
    const bool partial = git_says_true(context, {"config", "--get", "remote.origin.promisor"});
    std::optional<std::string> log = read_history(context);
    // Tested before the clone's completeness, so a shallow clone whose log can't be read is
    // reported as git being unavailable.
    if (!log) {
      report.skipped.emplace_back(kGitUnavailable);
      return;
    }
    const Reverts reverts(*log);
    // With history cut short, a commit absent here may well exist elsewhere, and a revert may be
    // out of sight. Checking the ranges anyway would report false errors.
    if (shallow || partial) {
      report.skipped.emplace_back(kIncompleteHistory);
      return;
    }
    check_ranges(context, file, reverts, report, candidates);
  }();

  // Runs even without candidates, for instance after the Git step was skipped; the reviewer then
  // gets an empty list along with the file.
  if (options.semantic) review(context, file, candidates, report);
  return report;
}

}  // namespace mirl::reconcile
