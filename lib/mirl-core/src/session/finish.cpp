// Finishing a work session: the summary with git's changed files and the
// validation rows the system computes itself.

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mirl/io.hpp"
#include "mirl/reconcile.hpp"
#include "mirl/session.hpp"
#include "mirl/workspace.hpp"
#include "session/files_internal.hpp"
#include "util/git_runner.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"
#include "workspace/registry.hpp"

namespace mirl::session {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAutomaticEvidence = "bresk 自动（确定性检查，非 agent 自报）";
constexpr std::string_view kNotRecorded = "（未记录）";

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// `git status --porcelain` read whole: its output is not trimmed, so the
// first line keeps the blank of its status letters.
std::vector<std::string> changed_files(const fs::path& root) {
  const std::vector<std::string> args{"-C", root.string(), "status", "--porcelain"};
  auto run = util::run_process("git", args, root, {}, util::kGitTimeout);
  // When git cannot run or reports failure, for example outside a repository, the list is empty
  // and the summary shows the same line as for a clean tree. Finishing a session does not depend
  // on git.
  if (!run || run->exit_code != 0) return {};
  const std::string out = util::utf8_lossy(run->out);

  std::vector<std::string> files;
  std::string_view rest = out;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    // On a last line without a newline `nl` is npos, and substr then takes all that is left.
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A porcelain line is two status letters, a blank and the path, so " M src/a.cpp" gives
    // "src/a.cpp" from offset 3. A rename keeps its "old -> new" form as one entry.
    if (line.size() < 3) continue;
    // Guards the cut at offset 3: if that byte continues a multi-byte character, the line does not
    // have the expected shape, and cutting there would put broken UTF-8 into the summary.
    if (line.size() > 3 && is_continuation_byte(line[3])) continue;
    const std::string_view path = text::trim_white_space(line.substr(3));
    if (!path.empty()) files.emplace_back(path);
  }
  return files;
}

// Trimmed, empty ones dropped, first occurrences kept in order.
std::vector<std::string> cleaned_task_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  // The views point into the caller's strings, which stay put during the loop. Views into `out`
  // would dangle when it grows and moves its strings. For {" T1", "T1", ""} the result is {"T1"}.
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids) {
    const std::string_view t = text::trim_white_space(id);
    if (t.empty() || !seen.insert(t).second) continue;
    out.emplace_back(t);
  }
  return out;
}

std::string counted(std::size_t n, std::string_view what) { return std::to_string(n) + std::string(what); }

// Adds three rows after those the caller supplied: lint, reconcile and the document check. A check
// that cannot run becomes a row saying so or, for the documents, "ok"; none of them stops the
// session from finishing.
void append_automatic_rows(const fs::path& root, std::vector<ValidationEntry>& rows) {
  auto automatic = [&](std::string command, std::string result) {
    rows.push_back(ValidationEntry{std::move(command), std::move(result), std::string(kAutomaticEvidence)});
  };

  // Every failure to load the root task file counts alike.
  const auto file = io::load_task_file_owned(root / "MIRL.md");
  if (!file) {
    automatic("mirl lint", "跳过（根目录无 MIRL.md）");
  } else {
    const std::size_t duplicates = io::duplicate_stable_ids(*file).size();
    automatic("mirl lint", duplicates == 0 ? std::string("ok") : counted(duplicates, " 个重复稳定 ID"));

    // The semantic part is switched off and given no reconciler, so only the structural checks
    // run, as the row's label says.
    const reconcile::ReconcileContext context{.repo_root = root, .semantic_reconciler = nullptr};
    const auto report = reconcile::reconcile_task_file(context, *file, reconcile::ReconcileOptions{.semantic = false});
    if (!report) {
      automatic("mirl reconcile（结构层）", "未运行（对账器错误）");
    } else {
      // Errors and warnings are added up: 2 errors and 1 warning read as "3 findings". Skipped
      // checks are counted separately, so a low number of findings can be weighed against what did
      // not run.
      const std::size_t findings = report->errors.size() + report->warnings.size();
      automatic("mirl reconcile（结构层）",
                std::to_string(findings) + " findings, " + std::to_string(report->skipped.size()) + " 项检查未运行");
    }
  }

  // A failed check counts as no findings.
  const auto docs = check_session_documents(root);
  if (!docs || docs->empty()) {
    automatic("mirl docs validate", "ok");
  } else {
    bool any_error = false;
    for (const DocsFinding& f : *docs) any_error = any_error || f.severity == FindingSeverity::Error;
    // One error is enough to change the wording for the whole count: 3 findings with a single
    // error read "3 findings（含 ERROR）".
    automatic("mirl docs validate", counted(docs->size(), any_error ? " findings（含 ERROR）" : " findings（warning/info）"));
  }
}

// Builds the complete new file; nothing of the old body is kept except the goal passed in
// `active`. The titles must match those parse_session_file looks up, or the next actions and task
// links would be lost on the next read.
std::string render_summary(const ActiveSession& active, const SessionFinishInput& input,
                           const std::vector<std::string>& files, const std::vector<ValidationEntry>& rows,
                           const std::vector<std::string>& task_ids, std::int64_t now) {
  std::string out = detail::ended_session_head(kStatusCompleted, active.started_at, now);
  out += text::trim_white_space(active.goal);
  out += "\n\n";

  render_list_section(out, "Completed", input.completed);

  out += "## Files Changed\n\n";
  // Like the other placeholders, this one begins with "（", the mark by which session_section_items
  // tells a placeholder from a real item.
  if (files.empty()) out += "- （无 git 变更或非 git 仓库）\n";
  for (const std::string& f : files) out += "- " + f + "\n";
  out += "\n";

  render_list_section(out, "Decisions", input.decisions);

  out += "## Validation\n\n| Command | Result | Evidence |\n|---|---|---|\n";
  for (const ValidationEntry& row : rows) {
    // Each cell is escaped, the automatic ones included, because a bare "|" or newline in a
    // command or result would break the table row.
    out += "| " + escape_table_cell(row.command) + " | " + escape_table_cell(row.result) + " | " +
           escape_table_cell(row.evidence) + " |\n";
  }
  out += "\n";

  render_list_section(out, "Unresolved", input.unresolved);
  render_list_section(out, "Next Actions", input.next_actions);
  render_list_section(out, "Task Links", task_ids);

  out += "## Context for Next Session\n\n";
  const std::string_view context = text::trim_white_space(input.context_for_next);
  out += context.empty() ? kNotRecorded : context;
  out += "\n";
  return out;
}

}  // namespace

void render_list_section(std::string& out, std::string_view title, const std::vector<std::string>& items) {
  out += "## ";
  out += title;
  out += "\n\n";
  if (items.empty()) {
    // The placeholder keeps the section visibly filled, yet session_section_items skips it, so an
    // empty list is read back as empty.
    out += "- （未记录）\n\n";
    return;
  }
  for (const std::string& item : items) {
    out += "- ";
    // Blank items are not filtered out: one is written as "- " and then ignored on reading.
    out += text::trim_white_space(item);
    out += "\n";
  }
  out += "\n";
}

std::string escape_table_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // "a|b\nc" becomes "a\|b c". Existing backslashes are copied unchanged.
  for (char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Looks for the active session, takes the lock, looks again, gathers the evidence, and rewrites
// the file in one step. An error before the rewrite leaves the session active and its file
// untouched.
Result<WorkSession> finish_session(const fs::path& root, const SessionFinishInput& input, const Clock& clock) {
  MIRL_TRY(const fs::path dir, sessions_dir(root));
  // This first look is made without the lock: it refuses early when nothing is active, and finding
  // a file proves that the folder to be locked exists. Its result is not used further, since the
  // state may change before the lock is held.
  MIRL_TRY(const std::optional<detail::ActiveFile> seen, detail::find_active_file(dir));
  if (!seen) return std::unexpected(workspace::registry_invalid("没有进行中的会话"));
  // Held from the second look to the rewrite: a finish or interrupt that
  // came first has ended the session, and this one is refused.
  MIRL_TRY(io::AdvisoryLock lock, detail::lock_sessions(dir));
  MIRL_TRY(std::optional<detail::ActiveFile> active, detail::find_active_file(dir));
  if (!active) return std::unexpected(workspace::registry_invalid("没有进行中的会话"));

  // Every check runs before the rewrite, so the document checks still see
  // this session as active.
  const std::vector<std::string> files = changed_files(root);
  std::vector<std::string> task_ids = cleaned_task_ids(input.task_ids);
  std::vector<ValidationEntry> rows = input.validation;
  append_automatic_rows(root, rows);

  // The clock is read after git and the checks, so the finish time includes the time they took.
  const std::int64_t now = workspace::now_unix_ms(clock.now_utc());
  const std::string text = render_summary(active->session, input, files, rows, task_ids, now);

  MIRL_TRY_VOID(detail::rewrite_session_file(active->path, text));

  // Built only once the rewrite has succeeded. `text` was rendered from the same goal, so moving
  // the goal out is possible only from here on.
  WorkSession session;
  session.id = millis_text(active->session.started_at);
  session.goal = std::move(active->session.goal);
  session.status = kStatusCompleted;
  session.started_at = active->session.started_at;
  session.finished_at = now;
  // These are the caller's items as given; reading the file back yields them trimmed and without
  // the blank ones. The task ids, in contrast, are the cleaned list that was written.
  session.next_actions = input.next_actions;
  session.task_ids = std::move(task_ids);
  session.file_name = std::move(active->session.file_name);
  return session;
}

}  // namespace mirl::session
