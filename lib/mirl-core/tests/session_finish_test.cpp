/*
 * Exercises ending an active session: the session's markdown file is rewritten as a completed
 * summary, and the tests compare its sections, its validation table and the returned WorkSession.
 * Most tests place a hand-written active file at time 1000, finish it at 2000 and read the same
 * file back through the section and table helpers. One fixture keeps git from finding a
 * repository, so the changed-files section holds its placeholder; the other runs in a real
 * repository to check how status output becomes list items. The remaining tests cover refusals and
 * a failed write, where the existing files must stay as they were.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "io_seam.hpp"
#include "mirl/io.hpp"
#include "mirl/reconcile.hpp"
#include "mirl/session.hpp"
#include "support/scripted_git.hpp"
#include "support/session_scratch.hpp"

namespace mirl::session {
namespace {

namespace fs = std::filesystem;
using mirl::testing::clock_at_ms;
using mirl::testing::ScopedEnv;
using mirl::testing::ScriptedGit;
using mirl::testing::SessionProject;

constexpr std::string_view kHead = "---\nmirl-spec: 1\n---\n\n";
// Evidence text of the rows that finishing adds by itself. Rows handed in by the caller carry
// their own evidence, so this text tells the two kinds apart.
constexpr std::string_view kAuto = "bresk 自动（确定性检查，非 agent 自报）";

std::string message_of(const CoreError& e) { return fmt_core_error(e); }

std::string read_all(const fs::path& p) { return mirl::testing::read_text(p); }

// The stream is a temporary, so it is flushed and closed by the end of the statement. That matters
// here because git or the code under test reads the file straight afterwards.
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Start time 1000 matches the name s-1000.md that the tests store it under. An empty goal leaves
// the Goal heading with nothing below it, which the document check test relies on.
std::string active_file(std::string_view goal) {
  return "---\nsession_id: \"s-1000\"\nstatus: \"active\"\nstarted_at: \"1000\"\n---\n\n# Session Summary\n\n## Goal\n\n" +
         std::string(goal) + "\n";
}

// The lines of the summary's section, without the heading and its blank line.
std::vector<std::string> section_lines(std::string_view text, std::string_view title) {
  const std::string heading = "## " + std::string(title) + "\n\n";
  const std::size_t at = text.find(heading);
  // A marker instead of an empty list, so a missing heading can't pass for a section that is there
  // but empty.
  if (at == std::string_view::npos) return {"<no section>"};
  std::vector<std::string> out;
  std::string_view rest = text.substr(at + heading.size());
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    // The first blank line ends the section, so anything after a blank line inside it is not
    // returned. With "- z\n- \n\n## Decisions" the result is "- z" and "- ".
    if (line.empty() || line.starts_with("## ")) break;
    out.emplace_back(line);
    // Needed for a last line without a line feed: npos + 1 wraps to 0, so the next substr would
    // return the same text and the loop would not end.
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  return out;
}

std::string row(std::string_view command, std::string_view result, std::string_view evidence = kAuto) {
  return "| " + std::string(command) + " | " + std::string(result) + " | " + std::string(evidence) + " |";
}

// The validation table's rows below its two header lines.
std::vector<std::string> table_rows(std::string_view text) {
  std::vector<std::string> lines = section_lines(text, "Validation");
  // The size check keeps the "<no section>" marker in the result when there is no table, so a
  // failing comparison shows the cause.
  if (lines.size() >= 2) lines.erase(lines.begin(), lines.begin() + 2);
  return lines;
}

// Outside any repository: git answers with a failure.
class FinishOutsideGit : public ::testing::Test {
 protected:
  // Git does not climb into a ceiling directory while it looks for a repository. With the parent
  // of the root as ceiling, a repository that happens to enclose the temporary folder is not
  // found. The initializer reads p_, so p_ has to stay declared before ceiling_.
  FinishOutsideGit() : ceiling_("GIT_CEILING_DIRECTORIES", p_.root().parent_path().native()) {}

  // Reads s-1000.md back, so a test must put its active file under that name first. The check is
  // an EXPECT because ASSERT can't be used in a function that returns a value; the error text is
  // only evaluated when the check fails.
  std::string finish_text(const SessionFinishInput& input = {}) {
    auto r = finish_session(p_.root(), input, clock_at_ms(2000));
    EXPECT_TRUE(r) << message_of(r.error());
    return p_.text_of("s-1000.md");
  }

  SessionProject p_;
  ScopedEnv ceiling_;
};

TEST_F(FinishOutsideGit, EmptyInputMatchesTheGoldenFile) {
  ASSERT_TRUE(begin_session(p_.root(), "  写总结\n第二行 ", clock_at_ms(1700000000123)));
  SessionFinishInput input;
  // Blank but not empty: the golden file shows that white space alone counts as no context.
  input.context_for_next = "   ";
  auto r = finish_session(p_.root(), input, clock_at_ms(1700000009999));
  ASSERT_TRUE(r) << message_of(r.error());
  EXPECT_EQ(p_.text_of("s-1700000000123.md"),
            read_all(fs::path(MIRL_TEST_FIXTURES) / "session" / "finish_empty_input.md"));

  // The returned id is the bare number, without the "s-" of the file name, while listing the same
  // file gives the id with the prefix. Both forms are pinned here.
  const WorkSession expected{"1700000000123", "写总结\n第二行", "completed", 1700000000123, 1700000009999, {}, {},
                             "s-1700000000123.md"};
  EXPECT_EQ(*r, expected);
  // Listed afterwards as the same file, with the id of its name.
  auto listed = list_sessions(p_.root());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, "s-1700000000123");
  EXPECT_EQ(listed->front().status, "completed");
  EXPECT_EQ(listed->front().finished_at, 1700000009999);
  auto active = find_active_session(p_.dir());
  ASSERT_TRUE(active);
  EXPECT_FALSE(*active);
}

TEST_F(FinishOutsideGit, ListsCellsAndTaskLinks) {
  p_.put("s-1000.md", active_file("goal"));
  SessionFinishInput input;
  // Items are trimmed but not filtered: the blank one stays as an empty bullet, and a line feed
  // inside an item carries over, so "two\nlines" fills two lines of the file.
  input.completed = {"  z  ", "   ", "（占位）", "two\nlines"};
  input.decisions = {"d"};
  input.validation = {{"x|y", "a\nb", "c\r\nd"}};
  input.next_actions = {"  first  ", ""};
  input.context_for_next = "  keep going \n";
  // IDs are trimmed, blanks dropped and repeats removed with case kept apart: " a " and "a" become
  // one "a", while "A" stays as a second link.
  input.task_ids = {" a ", "a", "A", "", "  "};
  auto r = finish_session(p_.root(), input, clock_at_ms(2000));
  ASSERT_TRUE(r) << message_of(r.error());
  const std::string text = p_.text_of("s-1000.md");

  EXPECT_EQ(section_lines(text, "Completed"), (std::vector<std::string>{"- z", "- ", "- （占位）", "- two", "lines"}));
  EXPECT_EQ(section_lines(text, "Decisions"), std::vector<std::string>{"- d"});
  EXPECT_EQ(section_lines(text, "Next Actions"), (std::vector<std::string>{"- first", "- "}));
  EXPECT_EQ(section_lines(text, "Task Links"), (std::vector<std::string>{"- a", "- A"}));
  // No unresolved items were passed, so the section holds its placeholder line rather than being
  // left out.
  EXPECT_EQ(section_lines(text, "Unresolved"), std::vector<std::string>{"- （未记录）"});
  // A bar or line feed in a cell would break the table row. The bar gets a backslash and the line
  // feed becomes a space; the carriage return stays, so "c\r\nd" turns into "c\r d".
  EXPECT_EQ(table_rows(text).front(), row("x\\|y", "a b", "c\r d"));
  EXPECT_TRUE(text.ends_with("## Context for Next Session\n\nkeep going\n")) << text;

  EXPECT_EQ(r->id, "1000");
  // The result carries the next actions as the caller gave them, untrimmed and with the blank one,
  // although the file has them trimmed. The task IDs are returned in their cleaned form.
  EXPECT_EQ(r->next_actions, (std::vector<std::string>{"  first  ", ""}));
  EXPECT_EQ(r->task_ids, (std::vector<std::string>{"a", "A"}));
  EXPECT_NE(text.find("session_id: \"1000\"\nstatus: \"completed\"\nstarted_at: \"1000\"\nfinished_at: \"2000\"\n"),
            std::string::npos);
  // The placeholder-like item and the blank one are not read back.
  EXPECT_EQ(session_section_items(text, "Completed"), (std::vector<std::string>{"z", "two"}));
}

TEST(EscapeTableCell, BarsAndLineFeedsOnly) {
  EXPECT_EQ(escape_table_cell("x|y"), "x\\|y");
  EXPECT_EQ(escape_table_cell("a\nb"), "a b");
  EXPECT_EQ(escape_table_cell("\r\n"), "\r ");
  EXPECT_EQ(escape_table_cell("a\\|b"), "a\\\\|b");
  EXPECT_EQ(escape_table_cell(""), "");
}

TEST_F(FinishOutsideGit, NoTaskFileGivesLintSkippedAndNoReconcileRow) {
  p_.put("s-1000.md", active_file("goal"));
  const std::string text = finish_text();
  // Without a task file the lint row stays as a skip notice and the reconcile row is absent, while
  // the document check still runs.
  EXPECT_EQ(table_rows(text),
            (std::vector<std::string>{row("mirl lint", "跳过（根目录无 MIRL.md）"), row("mirl docs validate", "ok")}));
  EXPECT_EQ(section_lines(text, "Files Changed"), std::vector<std::string>{"- （无 git 变更或非 git 仓库）"});
}

TEST_F(FinishOutsideGit, AnInvalidTaskFileCountsAsMissing) {
  p_.put("s-1000.md", active_file("goal"));
  p_.tree().write("project/MIRL.md", "\xFF\xFE not utf-8");
  EXPECT_EQ(table_rows(finish_text()).front(), row("mirl lint", "跳过（根目录无 MIRL.md）"));
}

TEST_F(FinishOutsideGit, DuplicateIdsAndTheStructuralReconcile) {
  p_.put("s-1000.md", active_file("goal"));
  // The lint row counts repeated IDs, not tasks: four tasks share aaaaaa and bbbbbb, which gives
  // 2. The last two tasks have IDs of their own and add findings only to the reconcile.
  const std::string mirl = std::string(kHead) +
                           "- [ ] one <!--t:aaaaaa-->\n- [ ] two <!--t:aaaaaa-->\n"
                           "- [ ] three <!--t:bbbbbb-->\n- [ ] four <!--t:bbbbbb-->\n"
                           "- [x] done, no range <!--t:cccccc-->\n"
                           "- [ ] open orphan ⛔zzzzzz <!--t:dddddd-->\n";
  p_.tree().write("project/MIRL.md", mirl);

  // The reconcile's own counts for this file: two duplicates and an orphan
  // dependency, a completion without evidence, and the git note.
  auto file = io::load_task_file_owned(p_.root() / "MIRL.md");
  ASSERT_TRUE(file);
  // The reconcile is run directly first, so that a change in its own counts fails here and not as
  // a puzzling difference in the row text below.
  auto report = reconcile::reconcile_task_file({.repo_root = p_.root()}, *file, {});
  ASSERT_TRUE(report);
  const std::size_t findings = report->errors.size() + report->warnings.size();
  ASSERT_EQ(findings, 4u);
  ASSERT_EQ(report->skipped.size(), 1u);

  EXPECT_EQ(table_rows(finish_text()),
            (std::vector<std::string>{row("mirl lint", "2 个重复稳定 ID"),
                                      row("mirl reconcile（结构层）", "4 findings, 1 项检查未运行"),
                                      row("mirl docs validate", "ok")}));
}

TEST_F(FinishOutsideGit, ACleanTaskFileIsOk) {
  p_.put("s-1000.md", active_file("goal"));
  p_.tree().write("project/MIRL.md", std::string(kHead) + "- [ ] one <!--t:aaaaaa-->\n");
  const std::vector<std::string> rows = table_rows(finish_text());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], row("mirl lint", "ok"));
  // Even with no findings one check is reported as not run, because there is no repository for it
  // to look at.
  EXPECT_EQ(rows[1], row("mirl reconcile（结构层）", "0 findings, 1 项检查未运行"));
}

TEST_F(FinishOutsideGit, TheDocumentChecksSeeThisSessionStillActive) {
  // An active file with an empty goal is one finding at error level, and a single error is enough
  // to select the "含 ERROR" wording.
  p_.put("s-1000.md", active_file(""));
  EXPECT_EQ(table_rows(finish_text()).back(), row("mirl docs validate", "1 findings（含 ERROR）"));
}

TEST_F(FinishOutsideGit, WarningsOnlyAreCountedAsSuch) {
  // The latest completed session has no next actions: VDS003, a warning.
  p_.put("s-500.md", mirl::testing::ended_session("completed", 500));
  p_.put("s-1000.md", active_file("goal"));
  // The checks are run directly before finishing, while s-1000 is still active and s-500 is the
  // latest completed session. Finishing changes the folder, so the same call afterwards would look
  // at other documents.
  auto docs = check_session_documents(p_.root());
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 1u);
  ASSERT_NE(docs->front().severity, FindingSeverity::Error);
  EXPECT_EQ(table_rows(finish_text()).back(), row("mirl docs validate", "1 findings（warning/info）"));
}

TEST_F(FinishOutsideGit, CallerRowsComeFirst) {
  p_.put("s-1000.md", active_file("goal"));
  SessionFinishInput input;
  input.validation = {{"ctest", "ok", "log"}, {"npm test", "2 failed", ""}};
  const std::vector<std::string> rows = table_rows(finish_text(input));
  // Two rows from the caller, then the lint and document rows. There is no task file, hence no
  // reconcile row.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], row("ctest", "ok", "log"));
  // An empty evidence cell stays empty and is not filled with the automatic text.
  EXPECT_EQ(rows[1], row("npm test", "2 failed", ""));
}

TEST(FinishSession, NoActiveSessionRunsAndWritesNothing) {
  ScriptedGit git;
  ASSERT_TRUE(git.usable());
  const fs::path root = git.repo();
  const std::string done = mirl::testing::ended_session("completed", 500, "- next\n");
  write_file(root / ".bresk/sessions/s-500.md", done);
  // Forgets the calls made so far, so the empty list below shows that the refusal came before git
  // was asked for anything.
  git.clear_calls();

  auto r = finish_session(root, {}, clock_at_ms(2000));
  ASSERT_FALSE(r);
  EXPECT_EQ(message_of(r.error()), "工作空间注册表无效: 没有进行中的会话");
  EXPECT_TRUE(git.calls().empty());
  EXPECT_EQ(read_all(root / ".bresk/sessions/s-500.md"), done);
  // Still one entry in the folder: the refused command left no new file next to the old session.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / ".bresk/sessions"), fs::directory_iterator{}), 1);

  // A root that is no folder.
  auto missing = finish_session(root / "nothing", {}, clock_at_ms(2000));
  ASSERT_FALSE(missing);
  EXPECT_EQ(message_of(missing.error()), "工作空间注册表无效: " + (root / "nothing").native() + " 不是目录");
}

TEST(FinishSession, AFailedWriteLeavesTheActiveFileAsItWas) {
  SessionProject p;
  const std::string before = active_file("goal");
  p.put("s-1000.md", before);
  io::seam::set_atomic_write_fault([] { return std::error_code(EIO, std::system_category()); });
  auto r = finish_session(p.root(), {}, clock_at_ms(2000));
  // Cleared before the first assertion, because a failing ASSERT leaves the test at once and the
  // fault would stay set for later tests in this process.
  io::seam::set_atomic_write_fault({});
  ASSERT_FALSE(r);
  EXPECT_EQ(message_of(r.error()), "I/O error for " + (p.dir() / "s-1000.md").native() + ": Input/output error");
  EXPECT_EQ(p.text_of("s-1000.md"), before);
  EXPECT_EQ(p.listing(), std::vector<std::string>{"s-1000.md"});  // no temporary file left
}

// ---- changed files ----

class FinishInRepository : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a machine without a usable git
    // reports this line instead of a string of follow-on errors.
    ASSERT_TRUE(git_.usable());
    // The sessions folder stays out of git's answer.
    write_file(git_.repo() / ".git/info/exclude", ".bresk/\n");
    write_file(git_.repo() / ".bresk/sessions/s-1000.md", active_file("goal"));
  }
  std::vector<std::string> files_changed() {
    auto r = finish_session(git_.repo(), {}, clock_at_ms(2000));
    EXPECT_TRUE(r) << message_of(r.error());
    return section_lines(read_all(git_.repo() / ".bresk/sessions/s-1000.md"), "Files Changed");
  }
  ScriptedGit git_;
};

TEST_F(FinishInRepository, PathsInGitsOrderWithTheFirstWhole) {
  git_.commit("a.txt", "a\n");
  git_.commit("b.txt", "b\n");
  write_file(git_.repo() / "a.txt", "changed\n");  // " M": in the work tree only
  git_.git({"mv", "b.txt", "c.txt"});
  write_file(git_.repo() / "new file.txt", "n\n");
  git_.clear_calls();

  // Each item is a status line without its two status letters and the space after them. The first
  // line is " M a.txt": if the whole output were trimmed before cutting, "M a.txt" would lose its
  // first three characters and leave ".txt". The rename arrow and the quotes around a name with a
  // space are kept as git prints them.
  EXPECT_EQ(files_changed(), (std::vector<std::string>{"- a.txt", "- b.txt -> c.txt", "- \"new file.txt\""}));
  const std::vector<std::string> calls = git_.calls();
  // Guards front(), which is undefined on an empty vector.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "-C " + git_.repo().native() + " status --porcelain");
}

TEST_F(FinishInRepository, ACleanRepositoryHasThePlaceholder) {
  git_.commit("a.txt", "a\n");
  EXPECT_EQ(files_changed(), std::vector<std::string>{"- （无 git 变更或非 git 仓库）"});
}

TEST_F(FinishInRepository, NoGitOnThePathHasThePlaceholder) {
  git_.commit("a.txt", "a\n");
  // The change makes the tree dirty, so the placeholder below can only come from the missing git
  // and not from a clean repository.
  write_file(git_.repo() / "a.txt", "changed\n");
  mirl::testing::TempDir empty("mirl-no-git");
  // Set only after the commit, since preparing the repository needs git itself. Declared after the
  // folder it names, it is also destroyed before it.
  ScopedEnv path("PATH", empty.path().native());
  EXPECT_EQ(files_changed(), std::vector<std::string>{"- （无 git 变更或非 git 仓库）"});
}

}  // namespace
}  // namespace mirl::session
