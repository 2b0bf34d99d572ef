/*
 * Checks how a parsed task file becomes a board: which list and column a task lands in, how tasks
 * are ranked, and which commit range is reported as its evidence. The git tests put a logging
 * script named git first on PATH, build boards, then compare the logged commands with an exact
 * expected list, so the number of git processes is pinned as well as the answers. What is
 * remembered between builds travels with the CoreService: reusing one service shows the caching, a
 * fresh one gives an independent answer. The log has to be emptied after set-up commands and
 * before the build being measured, or those commands would be counted too.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mirl/desktop.hpp"
#include "mirl/io.hpp"
#include "mirl/loading.hpp"

namespace mirl::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Status = EvidenceAvailability::Status;

// Supplies the folder prefix, so fixture members such as home_ and repo_ can be default
// constructed.
struct TempDir : mirl::testing::TempDir {
  TempDir() : mirl::testing::TempDir("mirl-board") {}
};

constexpr std::string_view kHead =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n"
    "  - {id: odd, name: Odd, type: Done}\n---\n\n## Todo\n\n";

// The error text is evaluated only when the expectation fails. A failed parse is recorded and an
// empty TaskFile returned, so the calling test goes on without dereferencing a missing value.
parse::TaskFile parsed(std::string text) {
  auto f = parse::parse_task_file(std::move(text));
  EXPECT_TRUE(f) << fmt_core_error(f.error());
  return f ? std::move(*f) : parse::TaskFile{};
}

std::vector<std::string> bodies(const std::vector<BoardTask>& ts) {
  std::vector<std::string> out;
  for (const auto& t : ts) out.push_back(t.body);
  return out;
}

// The fake clock fixes the day, so overdue and upcoming do not depend on when the suite runs.
// Setting current_path is what makes a project count as open for build_board_snapshot.
CoreService service_at(const fs::path& path, year_month_day today) {
  CoreService s = core_service_new(seconds(2), std::make_shared<FakeClock>(today));
  s.current_path = path;
  return s;
}

// The service is made without service_at, so current_path stays unset and even a well-formed file
// is refused.
TEST(Board, NoProjectOpen) {
  CoreService s = core_service_new(seconds(2), std::make_shared<FakeClock>(year{2026} / 3 / 10));
  auto r = build_board_snapshot(s, parsed(std::string(kHead)));
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_core_error(r.error()), "no project is open");
}

TEST(Board, TodayListsByDueDate) {
  // The ceiling set next stops git from looking for a repository above the temporary folder, so
  // the "not a git repository" answer expected below holds wherever temporary folders live.
  TempDir dir;
  ::setenv("GIT_CEILING_DIRECTORIES", dir.path().parent_path().c_str(), 1);
  // With today at 2026-03-10, the 17th is seven days off and still upcoming, while the 18th falls
  // outside the window. The ticked task is past its date but must not be listed as overdue.
  const std::string text = std::string(kHead) +
                           "- [ ] yesterday 📅2026-03-09 <!--t:aaaaa1-->\n"
                           "- [ ] today 📅2026-03-10 <!--t:aaaaa2-->\n"
                           "- [ ] in seven 📅2026-03-17 <!--t:aaaaa3-->\n"
                           "- [ ] in eight 📅2026-03-18 <!--t:aaaaa4-->\n"
                           "- [x] done yesterday 📅2026-03-09 <!--t:aaaaa5-->\n"
                           "- [ ] impossible 📅2026-02-30 <!--t:aaaaa6-->\n"
                           "- [ ] no date\n"
                           "- [ ] twice 📅2026-03-20 📅2026-03-10 ◐10 ◐90 <!--t:aaaaa7-->\n";
  auto r = build_board_snapshot(service_at(dir.path() / "MIRL.md", year{2026} / 3 / 10), parsed(text));
  ::unsetenv("GIT_CEILING_DIRECTORIES");
  ASSERT_TRUE(r) << fmt_core_error(r.error());
  EXPECT_EQ(bodies(r->today.overdue), std::vector<std::string>{"yesterday"});
  EXPECT_EQ(bodies(r->today.today), (std::vector<std::string>{"twice", "today"}));  // progress first
  EXPECT_EQ(bodies(r->today.upcoming), std::vector<std::string>{"in seven"});
  // February 30 is treated like a missing date, so that task joins the undated one here. "in
  // eight" has a real date beyond the window and therefore appears in none of the four lists.
  EXPECT_EQ(bodies(r->today.next), (std::vector<std::string>{"impossible", "no date"}));
  ASSERT_EQ(r->tasks.size(), 8u);
  // A line may repeat a mark: here the second of the two dates is kept, but the first of the two
  // progress values.
  EXPECT_EQ(r->tasks[7].due, "2026-03-10");
  EXPECT_EQ(r->tasks[7].progress, 10);
  // Outside a repository: git's own words, or the missing ID.
  EXPECT_TRUE(r->tasks[0].evidence_availability.reason.starts_with("fatal: not a git repository"));
  // The missing ID is reported ahead of git's own error, although this folder has no repository
  // either.
  EXPECT_EQ(r->tasks[6].evidence_availability, EvidenceAvailability::unavailable("task has no stable ID"));
  EXPECT_FALSE(r->tasks[6].id);
  ASSERT_EQ(r->columns.size(), 1u);  // only columns with a heading are on the board
  EXPECT_EQ(r->columns[0], (BoardColumn{"todo", "Todo", false, ""}));
}

TEST(Board, ColumnsAndNesting) {
  // The evidence of these tasks is not checked, so unlike the test above this one needs no ceiling
  // on git's search.
  const std::string text =
      "---\nmirl-spec: 1\ncompletion-policy: strict\ncolumns:\n  - {id: todo, name: Todo}\n"
      "  - {id: done, name: Done, type: done}\n  - {id: odd, name: Odd, type: Done}\n---\n\n"
      "## Todo\n\n- [ ] parent\n  - [ ] child #x #y 🔗a..b 🔗c..d <!--t:cccccc-->\n\n## Done\n\n## Odd\n";
  TempDir dir;
  auto r = build_board_snapshot(service_at(dir.path() / "MIRL.md", year{2026} / 3 / 10), parsed(text));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->strict);
  ASSERT_EQ(r->columns.size(), 3u);
  EXPECT_TRUE(r->columns[1].done);
  EXPECT_FALSE(r->columns[2].done);  // "Done" is not "done"
  const BoardTask& child = r->tasks[1];
  // The parent line carries no ID, so there is nothing for the child to refer to; the nesting
  // shows only in its indent level.
  EXPECT_FALSE(child.parent_id);
  EXPECT_EQ(child.indent_level, 1u);
  EXPECT_EQ(child.column, "todo");
  EXPECT_EQ(child.tags, (std::vector<std::string>{"x", "y"}));
  // Two evidence marks stand on the line and the first is kept, while both tags are collected in
  // order.
  EXPECT_EQ(child.evidence, "a..b");
}

TEST(Board, RepeatedColumnHeadingFailsTheBoard) {
  TempDir dir;
  const std::string text = std::string(kHead) + "- [ ] a <!--t:aaaaaa-->\n\n## Todo\n\n- [ ] b <!--t:bbbbbb-->\n";
  const parse::TaskFile f = parsed(text);
  // The parser accepts the repetition and keeps both columns. The failure comes only when the
  // board is projected, where the pair of file path and column ID has to be unique.
  ASSERT_EQ(f.columns.size(), 2u);
  auto r = build_board_snapshot(service_at(dir.path() / "MIRL.md", year{2026} / 3 / 10), f);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_core_error(r.error()), "SQLite projection error: UNIQUE constraint failed: columns.file_path, columns.id");
}

TEST(CompareTasks, Keys) {
  auto task = [](std::string body, std::optional<std::uint8_t> prio, std::optional<std::string> due,
                 std::optional<std::uint8_t> progress) {
    BoardTask t;
    t.body = std::move(body);
    t.priority = prio;
    t.due = std::move(due);
    t.progress = progress;
    return t;
  };
  // The field before is the expected result of compare_tasks(a, b), that is, whether a sorts
  // strictly ahead of b.
  struct Row {
    BoardTask a, b;
    bool before;
  };
  // Where priority, date or the presence of progress should decide, the bodies z and a point the
  // other way, so a pass cannot come from the body comparison. The last row compares equal tasks
  // and must give false, since std::stable_sort requires a strict ordering.
  const Row rows[] = {
      {task("z", 3, {}, {}), task("a", {}, {}, {}), true},                       // priority 3 before none
      {task("a", {}, {}, {}), task("z", 3, {}, {}), false},
      {task("z", 1, "2026-01-01", {}), task("a", 1, "2026-01-02", {}), true},  // earlier due first
      {task("a", 1, "2026-02-30", {}), task("z", 1, "2026-01-01", {}), false},  // impossible date sorts last
      {task("z", 1, {}, 5), task("a", 1, {}, {}), true},                         // progress first
      {task("z", 1, {}, 5), task("a", 1, {}, 90), false},                        // its value does not count
      {task("ab", 1, {}, {}), task("abc", 1, {}, {}), true},                     // bytes, prefix first
      {task("same", 1, {}, {}), task("same", 1, {}, {}), false},
  };
  for (const Row& r : rows) EXPECT_EQ(compare_tasks(r.a, r.b), r.before) << r.a.body << " vs " << r.b.body;

  std::vector<BoardTask> list = {task("b", {}, {}, {}), task("same", 2, {}, {}), task("a", {}, {}, {}),
                                 task("same", 2, {}, {})};
  // The note takes no part in the ranking, so it can tell the two otherwise equal tasks apart and
  // show that their input order survived.
  list[1].note = "first";
  DefaultRanker().rank(list);
  EXPECT_EQ(bodies(list), (std::vector<std::string>{"same", "same", "a", "b"}));
  EXPECT_EQ(list[0].note, "first");  // stable
  EXPECT_EQ(DefaultRanker().debug_name(), "DefaultRanker");

  // A long list with many ties and long cycles: the stable sort's own order.
  std::vector<BoardTask> many;
  // Bodies repeat every 11 steps and priorities every 3, so tasks k and k + 33 tie: 500 tasks
  // share 33 different keys, about 15 to each. The unique ID makes a swap between tied tasks
  // visible in the final comparison.
  for (int k = 0; k < 500; ++k) {
    BoardTask t = task("b" + std::to_string((k * 37) % 11), static_cast<std::uint8_t>(k % 3), {}, {});
    t.id = std::to_string(k);
    many.push_back(std::move(t));
  }
  std::vector<BoardTask> want = many;
  std::stable_sort(want.begin(), want.end(), compare_tasks);
  DefaultRanker().rank(many);
  EXPECT_EQ(many, want);
}

// A repository with a counting stand-in for git first on PATH.
class BoardGit : public ::testing::Test {
 protected:
  // The real git has to be found before PATH is changed, because afterwards the search would find
  // the script, which would then run itself. A private HOME and no system configuration keep the
  // machine's git settings out of the results.
  void SetUp() override {
    // The values are copied into strings at once, as later setenv calls may invalidate the
    // pointers getenv returned.
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    real_git_ = find_git();
    ASSERT_FALSE(real_git_.empty());
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    const fs::path script = bin_.path() / "git";
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before it is made executable and run. Each run appends its arguments as one line, then
    // either hangs or hands over to the real git. Using exec for the sleep keeps it in the
    // script's own process, so ending that process leaves no sleeping child.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "echo \"$*\" >> '" << (bin_.path() / "calls").string() << "'\n"
                          << "case \"$1\" in\n"
                          << "  log) [ -e '" << (bin_.path() / "slow-log").string() << "' ] && exec sleep 30;;\n"
                          << "  cat-file) [ -e '" << (bin_.path() / "slow-cat").string() << "' ] && exec sleep 30;;\n"
                          << "esac\n"
                          << "exec '" << real_git_ << "' \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", (bin_.path().string() + ":" + saved_path_).c_str(), 1);
    // These commands already go through the script and are logged. The identity is stored in the
    // repository because the private HOME has no configuration, and git needs one to commit.
    git({"init", "-q"});
    git({"config", "user.email", "t@example.com"});
    git({"config", "user.name", "t"});
    service_ = service_at(repo_.path() / "MIRL.md", year{2026} / 3 / 10);
    service_.git_timeout = seconds(20);  // short only around the stand-in's hangs
  }
  // This also runs when SetUp stops at its assertion, which is why PATH and HOME are saved before
  // that point.
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::setenv("HOME", saved_home_.c_str(), 1);
    ::unsetenv("GIT_CONFIG_NOSYSTEM");
  }
  // Walks PATH in order and returns the first executable git, as a shell would choose it. An empty
  // result means none was found and makes SetUp fail.
  static std::string find_git() {
    std::stringstream ss(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(ss, dir, ':');) {
      if (::access((fs::path(dir) / "git").c_str(), X_OK) == 0) return (fs::path(dir) / "git").string();
    }
    return {};
  }
  // A failing command does not fail the test here: its message comes back as text starting with
  // ERROR and shows up where the result is compared. Callers join the result straight into ranges,
  // so a hash has to arrive without a trailing newline.
  std::string git(const std::vector<std::string>& args) {
    auto r = run_git(repo_.path(), args);
    return r ? *r : "ERROR " + r.error().message;
  }
  // Replaces the whole of MIRL.md and returns the new HEAD. The text must differ from the
  // committed one, because git refuses an empty commit and the old hash would be returned.
  std::string commit(const std::string& text) {
    std::ofstream(repo_.path() / "MIRL.md", std::ios::binary) << text;
    git({"add", "MIRL.md"});
    git({"commit", "-q", "-m", "c"});
    return git({"rev-parse", "HEAD"});
  }
  // Builds the board of the file as it is on disk; returns the git calls it made.
  std::vector<std::string> build(SourceBoard* out = nullptr) {
    // Starts from an empty log so that only this build is counted. Removing a file that does not
    // exist is not an error, and a build that calls no git leaves no log and gives an empty list.
    fs::remove(bin_.path() / "calls");
    auto file = io::load_task_file(repo_.path() / "MIRL.md");
    EXPECT_TRUE(file) << fmt_core_error(file.error());
    auto board = build_board_snapshot(service_, *file);
    EXPECT_TRUE(board) << fmt_core_error(board.error());
    if (out && board) *out = std::move(*board);
    std::vector<std::string> calls;
    std::ifstream in(bin_.path() / "calls");
    for (std::string line; std::getline(in, line);) {
      // Calls to rev-parse are left out, so a result of just "log" means one history search and an
      // empty result means nothing was asked beyond HEAD. The full log line is kept apart so that
      // a test can look at its commit range.
      if (!line.starts_with("rev-parse")) calls.push_back(line.substr(0, line.find(' ')));
      if (line.starts_with("log")) last_log_ = line;
    }
    return calls;
  }
  // The git commands run since the last call, by their first word.
  std::vector<std::string> take_calls() {
    // Unlike build, this keeps rev-parse in the list. It clears the log after reading, so it also
    // serves to throw away the commands of a set-up step.
    std::vector<std::string> calls;
    std::ifstream in(bin_.path() / "calls");
    for (std::string line; std::getline(in, line);) calls.push_back(line.substr(0, line.find(' ')));
    fs::remove(bin_.path() / "calls");
    return calls;
  }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((repo_.path() / rel).parent_path());
    std::ofstream(repo_.path() / rel, std::ios::binary) << text;
  }
  void check_shared_walk(bool with_merge);
  // The script looks for these marker files each time it runs, so a hang can be switched on and
  // off without rewriting it.
  void flag(const char* name, bool on) {
    if (on) {
      std::ofstream(bin_.path() / name) << "";
    } else {
      fs::remove(bin_.path() / name);
    }
  }

  TempDir home_, bin_, repo_;
  std::string saved_path_, saved_home_, real_git_, last_log_;
  // Lives for the whole test, so successive calls of build see what earlier ones left in its
  // cache.
  CoreService service_;
};

TEST_F(BoardGit, HistoryIsAskedOnlyWhenHeadMovesAndAnIdIsMissing) {
  const std::string c1 = commit(std::string(kHead) + "- [ ] a <!--t:aaaaaa-->\n");
  SourceBoard board;
  EXPECT_EQ(build(&board), std::vector<std::string>{"log"});
  // The evidence of a task starts at the commit that added its ID and ends at HEAD. With a single
  // commit both are the same, so there is no range to offer.
  EXPECT_EQ(board.tasks[0].evidence_availability,
            EvidenceAvailability::unavailable("evidence would be an empty HEAD..HEAD range"));
  EXPECT_EQ(build(), std::vector<std::string>{});  // HEAD unchanged

  const std::string c2 = commit(std::string(kHead) + "- [ ] a <!--t:aaaaaa-->\n- [ ] b <!--t:bbbbbb-->\n");
  EXPECT_EQ(build(&board), std::vector<std::string>{"log"});
  // Only the commits since the last searched HEAD are walked; the start of the first task is still
  // known from the build before.
  EXPECT_NE(last_log_.find(c1 + ".." + c2), std::string::npos) << last_log_;
  EXPECT_EQ(board.tasks[0].evidence_availability, EvidenceAvailability::available(c1, c2));

  // HEAD moves, but both IDs already have a start, so there is nothing to search for.
  commit(std::string(kHead) + "- [x] a <!--t:aaaaaa-->\n- [ ] b <!--t:bbbbbb-->\n");  // no new ID
  EXPECT_EQ(build(), std::vector<std::string>{});

  // An uncommitted task stays unknown, and is not searched again until HEAD moves.
  std::ofstream(repo_.path() / "MIRL.md", std::ios::app) << "- [ ] c <!--t:cccccc-->\n";
  // HEAD has not moved since the last build; the new ID alone causes this search. Its failure is
  // remembered too, so the next build asks nothing.
  EXPECT_EQ(build(&board), std::vector<std::string>{"log"});
  EXPECT_EQ(board.tasks[2].evidence_availability,
            EvidenceAvailability::unavailable("stable ID cccccc was not found in the task file's git history"));
  EXPECT_EQ(build(), std::vector<std::string>{});
}

TEST_F(BoardGit, TimedOutHistoryIsNotRetriedAtTheSameHead) {
  commit(std::string(kHead) + "- [ ] a <!--t:aaaaaa-->\n");
  // The script now sleeps for 30 seconds on log, far beyond the 1.5 second limit set next, so the
  // search is certain to time out.
  flag("slow-log", true);
  service_.git_timeout = milliseconds(1500);
  SourceBoard board;
  EXPECT_EQ(build(&board), std::vector<std::string>{"log"});
  EXPECT_EQ(board.tasks[0].evidence_availability.status, Status::Unavailable);
  // Another file's board resets the cache; the time-out is still remembered.
  auto other = parse::parse_task_file(std::string(kHead));
  ASSERT_TRUE(snapshot_source(service_, repo_.path() / "OTHER.md", *other));
  EXPECT_EQ(build(), std::vector<std::string>{});
  flag("slow-log", false);
  service_.git_timeout = seconds(20);
  // A new HEAD lifts the remembered time-out. This search finds both IDs, the first one in the
  // older commit that timed out before.
  commit(std::string(kHead) + "- [ ] a <!--t:aaaaaa-->\n- [ ] b <!--t:bbbbbb-->\n");
  EXPECT_EQ(build(&board), std::vector<std::string>{"log"});
  EXPECT_EQ(board.tasks[1].evidence_availability.status, Status::Unavailable);  // added in HEAD
  EXPECT_EQ(board.tasks[0].evidence_availability.status, Status::Available);
}

TEST_F(BoardGit, EvidenceStartsAreResolvedInOneBatchAndFailuresAreNotCached) {
  const std::string c1 = commit(std::string(kHead) + "- [ ] a <!--t:aaaaaa-->\n");
  // The four tasks cover a shortened hash, a name that resolves to nothing, a start on a task
  // without an ID, and the full hash. Each task with an ID brings its own start, so no log call is
  // expected.
  const std::string c2 = commit(std::string(kHead) + "- [ ] a 🔗" + c1.substr(0, 10) + "..HEAD <!--t:aaaaaa-->\n" +
                                "- [ ] b 🔗nosuch..HEAD <!--t:bbbbbb-->\n- [ ] c 🔗" + c1.substr(0, 10) +
                                "..x\n- [ ] d 🔗" + c1 + "..HEAD <!--t:dddddd-->\n");
  flag("slow-cat", true);
  service_.git_timeout = milliseconds(1500);
  SourceBoard board;
  // The time-out leaves the starts unresolved and is not remembered, in contrast to a timed-out
  // history search: the next build asks again at the same HEAD.
  EXPECT_EQ(build(&board), std::vector<std::string>{"cat-file"});
  EXPECT_EQ(board.tasks[0].evidence_availability.status, Status::Unavailable);
  flag("slow-cat", false);
  service_.git_timeout = seconds(20);
  EXPECT_EQ(build(&board), std::vector<std::string>{"cat-file"});  // asked again, once for all
  EXPECT_EQ(board.tasks[0].evidence_availability, EvidenceAvailability::available(c1, c2));
  // An unknown name is a definite answer, unlike a time-out, so it is kept and the last build of
  // this test asks nothing.
  EXPECT_EQ(board.tasks[1].evidence_availability,
            EvidenceAvailability::unavailable("existing evidence start nosuch is not a commit in this repository"));
  EXPECT_EQ(board.tasks[2].evidence_availability, EvidenceAvailability::unavailable("task has no stable ID"));
  EXPECT_EQ(board.tasks[3].evidence_availability, EvidenceAvailability::available(c1, c2));
  EXPECT_EQ(build(), std::vector<std::string>{});  // every start is known now
}

// Ten thousand different names go through a single cat-file call, and each answer has to be
// matched back to the name it belongs to.
TEST_F(BoardGit, TenThousandDistinctStartsResolve) {
  const std::string c1 = commit(std::string(kHead) + "- [ ] seed <!--t:aaaaaa-->\n");
  std::string text(kHead);
  for (int k = 0; k < 10'000; ++k) {
    // Every 100th start names c1 (by a prefix of its own length); the rest name nothing.
    std::string start = "missing" + std::to_string(k);
    if (k % 100 == 0) {
      // Prefix lengths run from 7 to 40 and then start over with one more "~0", which names the
      // same commit. For k = 3500 that is 7 + 35 % 34 = 8 characters and one "~0". The hundred
      // spellings of c1 are therefore all different.
      start = c1.substr(0, 7 + static_cast<std::size_t>(k / 100) % 34);
      for (int j = 0; j < k / 3400; ++j) start += "~0";
    }
    text += "- [ ] t" + std::to_string(k) + " 🔗" + start + "..HEAD <!--t:" + std::to_string(1'000'000 + k) + "-->\n";
  }
  const std::string head = commit(text);
  service_.git_timeout = seconds(60);
  SourceBoard board;
  EXPECT_EQ(build(&board), std::vector<std::string>{"cat-file"});  // every task has its start: no history needed
  ASSERT_EQ(board.tasks.size(), 10'000u);
  for (std::size_t k = 0; k < 10'000; ++k) {
    const auto& a = board.tasks[k].evidence_availability;
    if (k % 100 == 0) {
      EXPECT_EQ(a, EvidenceAvailability::available(c1, head)) << k;
    } else {
      EXPECT_EQ(a.reason, "existing evidence start missing" + std::to_string(k) + " is not a commit in this repository");
    }
  }
  EXPECT_EQ(build(), std::vector<std::string>{});  // every start got its own answer
}

std::size_t count(const std::vector<std::string>& calls, std::string_view word) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), word));
}

// Several task files of one repository, built after prepare_boards, answer
// exactly what each file's own board build answers; a history with a merge
// is walked file by file, as history simplification differs per path.
void BoardGit::check_shared_walk(bool with_merge) {
  // The checks at the end use positions in this list: 0 is the root file, 1 is s0 and 4 is s2.
  const std::vector<std::string> files = {"MIRL.md", "s0/MIRL.md", "s1/MIRL.md", "odd dir/MIRL.md", "s2/MIRL.md"};
  write("MIRL.md", std::string(kHead) + "- [ ] e <!--t:eeeeee-->\n");
  write("s0/MIRL.md", std::string(kHead) + "- [ ] a <!--t:aaaaaa-->\n");
  write("s1/MIRL.md", std::string(kHead) + "- [ ] b <!--t:bbbbbb-->\n");
  write("odd dir/MIRL.md", std::string(kHead) + "- [ ] o <!--t:oooooo-->\n");
  git({"add", "-A"});
  git({"commit", "-q", "-m", "c1"});
  const std::string c1 = git({"rev-parse", "HEAD"});
  // With a merge, c2 is made on a side branch and c3 on the first one; otherwise the three commits
  // form a line. "checkout -" goes back without needing the first branch's name, and the merge
  // cannot conflict because the branches change different files.
  if (with_merge) git({"checkout", "-q", "-b", "side"});
  write("s0/MIRL.md", std::string(kHead) + "- [ ] a <!--t:aaaaaa-->\n- [ ] c <!--t:cccccc-->\n");
  git({"commit", "-q", "-am", "c2"});
  const std::string c2 = git({"rev-parse", "HEAD"});
  if (with_merge) git({"checkout", "-q", "-"});
  write("s1/MIRL.md", std::string(kHead) + "- [ ] b <!--t:bbbbbb-->\n- [ ] d <!--t:dddddd-->\n");
  write("MIRL.md", std::string(kHead) + "- [ ] e <!--t:eeeeee-->\n- [ ] f <!--t:ffffff-->\n");
  git({"commit", "-q", "-am", "c3"});
  if (with_merge) git({"merge", "-q", "--no-edit", "side"});
  // Written after the last commit, so it stays untracked and its ID cannot be in any history.
  write("s2/MIRL.md", std::string(kHead) + "- [ ] g <!--t:gggggg-->\n");  // never committed
  const std::string head = git({"rev-parse", "HEAD"});
  take_calls();

  std::vector<parse::TaskFile> parsed_files;
  for (const auto& f : files) {
    auto file = io::load_task_file(repo_.path() / f);
    ASSERT_TRUE(file) << fmt_core_error(file.error());
    parsed_files.push_back(std::move(*file));
  }
  std::vector<SourceBoard> alone;
  for (std::size_t k = 0; k < files.size(); ++k) {
    // Every file gets a new service, so nothing is shared and HEAD is asked once per file. These
    // boards are the reference for the shared builds below.
    auto board = snapshot_source(service_at(repo_.path() / files[k], year{2026} / 3 / 10), repo_.path() / files[k],
                                 parsed_files[k]);
    ASSERT_TRUE(board) << fmt_core_error(board.error());
    alone.push_back(std::move(*board));
  }
  EXPECT_EQ(count(take_calls(), "rev-parse"), files.size());

  CoreService shared = service_at(repo_.path() / "MIRL.md", year{2026} / 3 / 10);
  std::vector<BoardSource> sources;
  // Each source points into parsed_files, so that vector must not grow or go away while the
  // sources are in use.
  for (std::size_t k = 0; k < files.size(); ++k) sources.emplace_back(repo_.path() / files[k], &parsed_files[k]);
  // The result has to be stored before the builds below. The single rev-parse expected further
  // down covers this call and all five of them.
  shared.known_heads = prepare_boards(shared, sources);
  for (std::size_t k = 0; k < files.size(); ++k) {
    auto board = snapshot_source(shared, repo_.path() / files[k], parsed_files[k]);
    ASSERT_TRUE(board) << fmt_core_error(board.error());
    EXPECT_EQ(board->tasks, alone[k].tasks) << files[k];
    EXPECT_EQ(board->today, alone[k].today) << files[k];
  }
  const std::vector<std::string> calls = take_calls();
  EXPECT_EQ(count(calls, "rev-parse"), 1u);
  // Shared: one walk for all of them, the untracked file (which has no
  // history) and the one under a name with a space included.
  EXPECT_EQ(count(calls, "log"), with_merge ? files.size() : 1u);
  EXPECT_EQ(alone[1].tasks[1].evidence_availability, EvidenceAvailability::available(c2, head));
  EXPECT_EQ(alone[0].tasks[0].evidence_availability, EvidenceAvailability::available(c1, head));
  EXPECT_EQ(alone[4].tasks[0].evidence_availability,
            EvidenceAvailability::unavailable("stable ID gggggg was not found in the task file's git history"));
}

TEST_F(BoardGit, SourcesOfOneRepositoryShareOneHeadAndOneWalk) { check_shared_walk(false); }

TEST_F(BoardGit, SourcesOfAHistoryWithAMergeAreWalkedOneByOne) { check_shared_walk(true); }

// The project's board, one round of builds over every source.
Snapshot project_board(const CoreService& service, const fs::path& root) {
  // The core is new on every call, so whatever carries over from one round to the next does so
  // through the service.
  project::DesktopCore core = project::new_desktop_core(service);
  core.root = root;
  core.source.reset();  // the folder opened, every source shown
  auto snap = project::load_project_snapshot(core, std::nullopt, {});
  EXPECT_TRUE(snap) << fmt_core_error(snap.error());
  return snap ? std::move(*snap) : Snapshot{};
}

// Git is asked per repository, not per task source: after the first round a
// board of three sources asks for HEAD alone, a write asks nothing more, and
// every answer is the one a board built afresh gives.
TEST_F(BoardGit, ThreeSourcesOfOneRepositoryAskGitOncePerRound) {
  write("MIRL.md", std::string(kHead) + "- [ ] e <!--t:eeeeee-->\n");
  write("s0/MIRL.md", std::string(kHead) + "- [ ] a <!--t:aaaaaa-->\n");
  write("s1/MIRL.md", std::string(kHead) + "- [ ] b <!--t:bbbbbb-->\n");
  git({"add", "-A"});
  git({"commit", "-q", "-m", "c1"});
  const std::string c1 = git({"rev-parse", "HEAD"});
  // The new task names its start by a 12 character prefix, which has to be resolved; that is the
  // cat-file call expected in each round below.
  write("s1/MIRL.md", std::string(kHead) + "- [ ] b <!--t:bbbbbb-->\n- [ ] d 🔗" + c1.substr(0, 12) +
                          "..HEAD <!--t:dddddd-->\n");
  git({"commit", "-q", "-am", "c2"});
  const std::string head = git({"rev-parse", "HEAD"});
  const CoreService shared = service_at(repo_.path() / "MIRL.md", year{2026} / 3 / 10);
  take_calls();

  const Snapshot first = project_board(shared, repo_.path());
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"rev-parse", "rev-list", "config", "log", "cat-file"}));
  const Snapshot second = project_board(shared, repo_.path());
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"rev-parse", "cat-file"}));
  EXPECT_EQ(second.tasks, first.tasks);
  ASSERT_EQ(first.tasks.size(), 4u);
  EXPECT_EQ(first.tasks[0].evidence_availability, EvidenceAvailability::available(c1, head));
  // This task was added in c2, yet its range begins at c1: a start written on the line takes
  // precedence over the commit that added the ID.
  EXPECT_EQ(first.tasks[3].evidence_availability, EvidenceAvailability::available(c1, head));
  // Each the board of its file alone, with a cache of its own.
  for (const BoardTask& t : first.tasks) {
    auto file = io::load_task_file(repo_.path() / t.source_path);
    ASSERT_TRUE(file);
    auto alone = build_board_snapshot(service_at(repo_.path() / t.source_path, year{2026} / 3 / 10), *file);
    ASSERT_TRUE(alone);
    // Looked up by ID, since a task's position on the project board differs from its position in
    // its own file.
    auto same = std::find_if(alone->tasks.begin(), alone->tasks.end(), [&](const BoardTask& b) { return b.id == t.id; });
    ASSERT_NE(same, alone->tasks.end());
    EXPECT_EQ(same->evidence_availability, t.evidence_availability) << *t.id;
  }
  take_calls();

  // A write: its checks ask git nothing, the board after it HEAD and the starts.
  project::DesktopCore core = project::new_desktop_core(shared);
  core.root = repo_.path();
  core.source.reset();
  auto written = apply_project_intent(core, std::string("s0/MIRL.md"), DesktopIntent{DesktopIntent::SetBody{"aaaaaa", "a2"}});
  ASSERT_TRUE(written) << fmt_core_error(written.error());
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"rev-parse", "cat-file"}));
  EXPECT_EQ(written->tasks[1].body, "a2");
  // The edit is not committed and keeps the ID, so neither the start nor HEAD changes and the
  // evidence stays the same.
  EXPECT_EQ(written->tasks[1].evidence_availability, first.tasks[1].evidence_availability);

  // A new HEAD is walked again; a project opened again starts afresh.
  const std::string c3 = commit(std::string(kHead) + "- [ ] e <!--t:eeeeee-->\n- [ ] f <!--t:ffffff-->\n");
  take_calls();
  const Snapshot third = project_board(shared, repo_.path());
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"rev-parse", "rev-list", "config", "log", "cat-file"}));
  EXPECT_EQ(third.tasks[0].evidence_availability, EvidenceAvailability::available(c1, c3));
  EXPECT_EQ(third.tasks[1].evidence_availability,
            EvidenceAvailability::unavailable("evidence would be an empty HEAD..HEAD range"));
  // That a history holds no merge is the commit's own fact, kept.
  reset_board_cache(shared);
  EXPECT_EQ(project_board(shared, repo_.path()).tasks, third.tasks);
  // The reset drops the walked history, hence config and log again, but rev-list is absent because
  // the answer about merges was kept.
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"rev-parse", "config", "log", "cat-file"}));
}

// Outside any repository, folders whose search for one ends at the same
// place get git's one answer: asked once, then kept while none appears.
TEST_F(BoardGit, ManySourcesOutsideAnyRepositoryAskGitOnce) {
  TempDir outside;
  if (run_git(outside.path(), {"rev-parse", "--git-dir"})) GTEST_SKIP() << "the temporary folder is inside a repository";
  // The 256 files are spread over 64 folders, four in each: d7 holds t7, t71, t135 and t199.
  for (int n = 0; n < 256; ++n) {
    const fs::path folder = outside.path() / ("d" + std::to_string(n % 64));
    fs::create_directories(folder);
    std::ofstream(folder / ("t" + std::to_string(n) + ".md"))
        << std::string(kHead) << "- [ ] t <!--t:t" << 100000 + n << "-->\n";
  }
  const CoreService shared = service_at(outside.path() / "MIRL.md", year{2026} / 3 / 10);
  take_calls();
  const Snapshot first = project_board(shared, outside.path());
  EXPECT_EQ(take_calls(), std::vector<std::string>{"rev-parse"});
  ASSERT_EQ(first.tasks.size(), 256u);
  // Asks for HEAD by hand from one of the folders to get git's exact words, which every task on
  // the board must then repeat.
  auto probe = run_git(outside.path() / "d7", {"rev-parse", "--verify", "--end-of-options", "HEAD^{commit}"});
  ASSERT_FALSE(probe);
  const std::string alone = probe.error().message;
  take_calls();
  for (const BoardTask& t : first.tasks) EXPECT_EQ(t.evidence_availability, EvidenceAvailability::unavailable(alone));
  EXPECT_EQ(project_board(shared, outside.path()).tasks, first.tasks);
  // Not even HEAD is asked in the second round, unlike for sources inside a repository.
  EXPECT_EQ(take_calls(), std::vector<std::string>{});
  // A repository made above some of them is seen at once.
  (void)run_git(outside.path() / "d3", {"init", "-q"});
  take_calls();
  const Snapshot later = project_board(shared, outside.path());
  EXPECT_EQ(take_calls(), std::vector<std::string>{"rev-parse"});
  for (const BoardTask& t : later.tasks) {
    // The reason must differ for the tasks in d3 and stay as it was for the others. The slash
    // matters: without it d30 to d39 would match as well.
    EXPECT_EQ(t.evidence_availability.reason == alone, !t.source_path.starts_with("d3/")) << t.source_path;
  }
}

// A folder in no repository asks git once; a repository made above it later is seen.
TEST_F(BoardGit, OutsideAnyRepositoryGitIsAskedOnce) {
  TempDir outside;
  if (run_git(outside.path(), {"rev-parse", "--git-dir"})) GTEST_SKIP() << "the temporary folder is inside a repository";
  // The file sits one folder down, so the repository created later at the top is found only by
  // looking upwards from it.
  const fs::path file = outside.path() / "deep" / "MIRL.md";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << std::string(kHead) << "- [ ] a <!--t:aaaaaa-->\n";
  take_calls();
  const CoreService s = service_at(file, year{2026} / 3 / 10);
  auto first = build_board_snapshot(s, parsed(std::string(kHead) + "- [ ] a <!--t:aaaaaa-->\n"));
  ASSERT_TRUE(first);
  EXPECT_EQ(take_calls(), std::vector<std::string>{"rev-parse"});
  const EvidenceAvailability& a = first->tasks[0].evidence_availability;
  EXPECT_EQ(a.status, Status::Unavailable);
  EXPECT_FALSE(a.reason.empty());
  for (int k = 0; k < 2; ++k) {
    auto again = build_board_snapshot(s, parsed(std::string(kHead) + "- [ ] a <!--t:aaaaaa-->\n"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->tasks, first->tasks);
    EXPECT_EQ(take_calls(), std::vector<std::string>{});
  }
  (void)run_git(outside.path(), {"init", "-q"});  // answers nothing on success
  ASSERT_TRUE(fs::exists(outside.path() / ".git" / "HEAD"));
  take_calls();
  auto inside = build_board_snapshot(s, parsed(std::string(kHead) + "- [ ] a <!--t:aaaaaa-->\n"));
  ASSERT_TRUE(inside);
  EXPECT_EQ(take_calls(), std::vector<std::string>{"rev-parse"});
  // The new repository has no commit yet, so HEAD still cannot be resolved, but git gives another
  // reason than it did outside a repository.
  EXPECT_NE(inside->tasks[0].evidence_availability.reason, a.reason);
}

// Parses and projections are kept by their text alone: the same bytes at
// two places keep each place's origin and each repository's evidence.
TEST_F(BoardGit, OneTextInTwoPlacesKeepsEachPlace) {
  const std::string text = std::string(kHead) + "- [ ] a <!--t:aaaaaa-->\n";
  const std::string c1 = commit(text);
  commit(text + "- [ ] b\n");
  commit(text);  // back to the first text, so HEAD is past the task's start
  const std::string head = git({"rev-parse", "HEAD"});
  TempDir outside;
  const fs::path elsewhere = outside.path() / "MIRL.md";
  std::ofstream(elsewhere, std::ios::binary) << text;

  auto here = io::load_task_file(repo_.path() / "MIRL.md");
  auto there = io::load_task_file(elsewhere);
  ASSERT_TRUE(here && there);
  EXPECT_EQ(here->path, repo_.path() / "MIRL.md");
  EXPECT_EQ(there->path, elsewhere);
  EXPECT_EQ(here->tasks, there->tasks);

  // Both files go through one service in turn, and the second round meets whatever the first one
  // kept. A result stored under the text alone must not carry the other place's evidence with it.
  for (int round = 0; round < 2; ++round) {
    auto in_repo = snapshot_source(service_, repo_.path() / "MIRL.md", *here);
    auto out_of_repo = snapshot_source(service_, elsewhere, *there);
    ASSERT_TRUE(in_repo && out_of_repo);
    EXPECT_EQ(in_repo->tasks[0].evidence_availability, EvidenceAvailability::available(c1, head)) << round;
    EXPECT_EQ(out_of_repo->tasks[0].evidence_availability.status, Status::Unavailable) << round;
    EXPECT_EQ(in_repo->tasks[0].body, out_of_repo->tasks[0].body);
  }
}

}  // namespace
}  // namespace mirl::desktop
