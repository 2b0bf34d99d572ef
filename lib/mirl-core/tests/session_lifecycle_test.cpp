/*
 * Follows a session through begin, interrupt and resume on a real temporary project folder with a
 * fixed clock. Begin names the file after the clock's milliseconds and is refused while another
 * file holds the active text; interrupt rewrites that file down to its goal; resume reads the
 * latest session and looks up its linked tasks in the root task file. Many tests compare the
 * folder before and after, since a refused or failed command must leave nothing behind. Two tests
 * inject write faults through a seam that has to be reset, and one forks processes to race the
 * begin.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "io_seam.hpp"
#include "mirl/io.hpp"
#include "mirl/session.hpp"
#include "support/session_scratch.hpp"
#include "support/error_text.hpp"

namespace mirl::session {
namespace {

namespace fs = std::filesystem;
using mirl::testing::clock_at_ms;
using mirl::testing::ended_session;
using mirl::testing::SessionProject;
using mirl::testing::tree_contents;

using mirl::testing::message_of;

using mirl::testing::session_fixture;

// ---- begin ----

TEST(BeginSession, CreatesBothFoldersAndAnActiveFile) {
  SessionProject p;
  const FakeClock clock = clock_at_ms(1700000000123);
  // The goal is trimmed at both ends only; the line feed inside it is kept.
  auto begun = begin_session(p.root(), "  写测试\n第二行 ", clock);
  ASSERT_TRUE(begun) << message_of(begun.error());
  EXPECT_EQ(begun->id, "s-1700000000123");
  EXPECT_EQ(begun->file_name, "s-1700000000123.md");
  EXPECT_EQ(begun->goal, "写测试\n第二行");
  EXPECT_EQ(begun->status, "active");
  EXPECT_EQ(begun->started_at, 1700000000123);
  EXPECT_EQ(begun->finished_at, std::nullopt);
  EXPECT_EQ(p.listing(), std::vector<std::string>{"s-1700000000123.md"});
  EXPECT_EQ(p.text_of("s-1700000000123.md"), session_fixture("begin_two_line_goal.md"));

  auto listed = list_sessions(p.root());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // The id and fields that begin returns must equal what listing reads back from the file, or
  // callers would see two versions of one session.
  EXPECT_EQ(listed->front(), *begun);
}

TEST(BeginSession, AClockBefore1970StartsAtZero) {
  SessionProject p;
  // Negative milliseconds are raised to 0, so -5000 gives "s-0" rather than a name with a second
  // dash.
  auto begun = begin_session(p.root(), "goal", clock_at_ms(-5000));
  ASSERT_TRUE(begun) << message_of(begun.error());
  EXPECT_EQ(begun->id, "s-0");
}

TEST(BeginSession, ABlankGoalIsRefusedBeforeTheDiskIsTouched) {
  SessionProject p;
  auto r = begin_session(p.root(), " \n\t", clock_at_ms(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(message_of(r.error()), "工作空间注册表无效: 会话目标不能为空");
  EXPECT_FALSE(fs::exists(p.root() / ".bresk"));
  // Even a root that is no folder is not looked at.
  auto missing = begin_session(p.root() / "missing", "\u3000", clock_at_ms(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(message_of(missing.error()), "工作空间注册表无效: 会话目标不能为空");
}

TEST(BeginSession, ARootThatIsAFileIsRefused) {
  SessionProject p;
  // The byte 0xFF is never valid in UTF-8. The message has to be valid text, so it shows U+FFFD in
  // that place.
  const fs::path file = p.tree().write("root\xff.md", "x");
  auto r = begin_session(file, "goal", clock_at_ms(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(message_of(r.error()),
            "工作空间注册表无效: " + p.tree().root().native() + "/root\uFFFD.md 不是目录");
}

TEST(BeginSession, AnyFileHoldingTheActiveTextRefusesIt) {
  // The folder is searched for the text itself, not for a parsed status: the second sample has it
  // in ordinary prose, without front matter, and blocks a new session just the same.
  for (std::string_view text : {"---\nstatus: \"active\"\n---\n", "# notes\n\nwe wrote status: \"active\" here\n"}) {
    SessionProject p;
    p.put("hand-made.md", text);
    const auto before = tree_contents(p.root());
    auto r = begin_session(p.root(), "goal", clock_at_ms(1));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(message_of(r.error()), "工作空间注册表无效: 已有进行中的会话；先完成或中断它再开始新会话");
    EXPECT_EQ(tree_contents(p.root()), before) << text;
  }
}

TEST(BeginSession, UnquotedActiveDoesNotBlock) {
  SessionProject p;
  // Only the quoted form counts as active, so a file with the bare word does not stand in the way.
  p.put("old.md", "---\nstatus: active\n---\n");
  EXPECT_TRUE(begin_session(p.root(), "goal", clock_at_ms(1)));
}

TEST(BeginSession, ATakenNameMovesToTheNextMillisecond) {
  SessionProject p;
  const std::string earlier = ended_session("completed", 1000);
  p.put("s-1000.md", earlier);
  const FakeClock clock = clock_at_ms(1000);
  auto begun = begin_session(p.root(), "next", clock);
  ASSERT_TRUE(begun) << message_of(begun.error());
  // Id, start time and file name move together. With 1000 taken all three become 1001, and the
  // earlier file is not touched.
  EXPECT_EQ(begun->id, "s-1001");
  EXPECT_EQ(begun->started_at, 1001);
  EXPECT_EQ(p.text_of("s-1000.md"), earlier);
  const std::string text = p.text_of("s-1001.md");
  EXPECT_NE(text.find("session_id: \"s-1001\"\n"), std::string::npos);
  EXPECT_NE(text.find("started_at: \"1001\"\n"), std::string::npos);
}

TEST(BeginSession, TwoBeginsInOneMillisecondKeepBothFiles) {
  SessionProject p;
  const FakeClock clock = clock_at_ms(1000);
  auto first = begin_session(p.root(), "first", clock);
  ASSERT_TRUE(first);
  // The first session has to be ended, or the second begin would be refused as already active
  // before it came to choosing a name. The clock stays at 1000 throughout.
  ASSERT_TRUE(interrupt_session(p.root(), clock));
  const std::string interrupted = p.text_of("s-1000.md");
  auto second = begin_session(p.root(), "second", clock);
  ASSERT_TRUE(second) << message_of(second.error());
  EXPECT_EQ(second->file_name, "s-1001.md");
  EXPECT_EQ(p.text_of("s-1000.md"), interrupted);
  EXPECT_EQ(session_section_text(p.text_of("s-1001.md"), "Goal"), "second");
}

TEST(BeginSession, AThousandTakenNamesFailForTheLastOne) {
  SessionProject p;
  // Fills the names for 1000 to 1999. Their text does not hold the active status, so begin gets as
  // far as trying names.
  for (int ms = 1000; ms < 2000; ++ms) p.put("s-" + std::to_string(ms) + ".md", "taken\n");
  auto r = begin_session(p.root(), "goal", clock_at_ms(1000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  // After a thousand tries begin gives up, and the error names the last one tried. 1000 + 999 is
  // 1999, so s-2000.md is not attempted although it is free.
  EXPECT_EQ(message_of(r.error()), "I/O error for " + (p.dir() / "s-1999.md").native() + ": File exists");
  EXPECT_EQ(p.listing().size(), 1000u);  // no temporary file stayed behind
  EXPECT_FALSE(fs::exists(p.dir() / "s-2000.md"));
}

TEST(BeginSession, AFailedWriteLeavesNoSessionAndNoTemporaryFile) {
  SessionProject p;
  bool temporary_seen = false;
  io::seam::set_exclusive_write_fault([&](io::seam::ExclusiveWriteStep step) {
    // The other steps are let through, so the failure comes when the temporary file already
    // exists; the listing then has exactly one entry.
    if (step != io::seam::ExclusiveWriteStep::Sync) return std::error_code{};
    temporary_seen = p.listing().size() == 1;
    return std::error_code(EIO, std::system_category());
  });
  auto r = begin_session(p.root(), "goal", clock_at_ms(1000));
  // Reset before any assertion: the callback refers to local variables, which would be gone if a
  // failing ASSERT left the test with it still set.
  io::seam::set_exclusive_write_fault({});
  ASSERT_FALSE(r);
  EXPECT_TRUE(temporary_seen);
  EXPECT_EQ(message_of(r.error()), "I/O error for " + (p.dir() / "s-1000.md").native() + ": Input/output error");
  EXPECT_TRUE(p.listing().empty());
  // Nothing half-written blocks the next begin.
  EXPECT_TRUE(begin_session(p.root(), "goal", clock_at_ms(1000)));
}

// Four processes beginning at the same moment: exactly one session starts,
// the other three are refused.
TEST(BeginSession, OnlyOneOfFourSimultaneousBeginsWins) {
  // Repeated because a single round may happen to run the processes one after another and prove
  // nothing.
  for (int round = 0; round < 5; ++round) {
    SessionProject p;
    // Serves as a starting gate. Reading blocks until every write end is closed, so each child
    // must close its own copy first; the parent then closes the last one and releases all four
    // together.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int k = 0; k < 4; ++k) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(go[1]);
        char c;
        (void)::read(go[0], &c, 1);  // returns when the parent closes its end
        // Each child has its own millisecond and so its own file name. A clash of names therefore
        // can't be what stops the losers; the check for an active session and the creation have to
        // hold together across processes.
        auto begun = begin_session(p.root(), "goal " + std::to_string(k), clock_at_ms(1000 + k));
        // _exit skips destructors and exit handlers, so the child does not tear down its copy of
        // the parent's test objects. Code 0 means begun, 1 refused as already active, 2 another
        // error.
        if (begun) ::_exit(0);
        ::_exit(message_of(begun.error()) == "工作空间注册表无效: 已有进行中的会话；先完成或中断它再开始新会话" ? 1 : 2);
      }
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    int won = 0, refused = 0;
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // A child killed by a signal has no exit code to read. One that ended with 2 adds to neither
      // count, and the totals below then fail.
      ASSERT_TRUE(WIFEXITED(status));
      won += WEXITSTATUS(status) == 0;
      refused += WEXITSTATUS(status) == 1;
    }
    EXPECT_EQ(won, 1) << "round " << round;
    EXPECT_EQ(refused, 3) << "round " << round;
    auto listed = list_sessions(p.root());
    ASSERT_TRUE(listed);
    EXPECT_EQ(std::count_if(listed->begin(), listed->end(), [](const WorkSession& s) { return s.status == "active"; }),
              1)
        << "round " << round;
  }
}

TEST(BeginSession, AFolderThatCannotBeCreatedIsItsIoError) {
  SessionProject p;
  // Listing sees no folder; creating it meets the dangling link.
  fs::create_symlink(p.root() / "nowhere", p.root() / ".bresk");
  auto r = begin_session(p.root(), "goal", clock_at_ms(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  // The error carries the path of the sessions folder that was wanted, not that of the link in the
  // way.
  EXPECT_EQ(r.error().path, p.dir().native());
}

// ---- interrupt ----

TEST(InterruptSession, NoActiveSessionIsRefusedAndChangesNothing) {
  SessionProject p;
  p.put("s-5.md", ended_session("completed", 5));
  // An unquoted status is not active for interrupt either, in line with begin.
  p.put("s-6.md", "---\nstatus: active\n---\n");
  const auto before = tree_contents(p.root());
  auto r = interrupt_session(p.root(), clock_at_ms(9));
  ASSERT_FALSE(r);
  EXPECT_EQ(message_of(r.error()), "工作空间注册表无效: 没有进行中的会话");
  EXPECT_EQ(tree_contents(p.root()), before);

  SessionProject empty;
  auto none = interrupt_session(empty.root(), clock_at_ms(9));
  ASSERT_FALSE(none);
  EXPECT_EQ(message_of(none.error()), "工作空间注册表无效: 没有进行中的会话");
  // Being refused must not create the state folder as a side effect.
  EXPECT_FALSE(fs::exists(empty.root() / ".bresk"));
}

TEST(InterruptSession, KeepsOnlyTheGoalInTheFourteenLines) {
  SessionProject p;
  p.put("s-1700000000123.md",
        "---\nsession_id: \"s-1700000000123\"\nstatus: \"active\"\nstarted_at: \"1700000000123\"\n---\n\n"
        "# Session Summary\n\n## Goal\n\n  two\n  lines  \n\n## Completed\n\n- a thing\n\n## Files Changed\n\n"
        "- src/x.cpp\n\n## Next Actions\n\n- more\n\n## Task Links\n\n- aaaaaa\n");
  auto r = interrupt_session(p.root(), clock_at_ms(1700000009999));
  ASSERT_TRUE(r) << message_of(r.error());
  // Only the goal survives; completed items, changed files, next actions and task links are
  // dropped. The goal loses its outer white space, but the indent of its second line stays, so "
  // two\n  lines  " becomes "two\n  lines". The id is written without its "s-".
  EXPECT_EQ(p.text_of("s-1700000000123.md"),
            "---\n"
            "session_id: \"1700000000123\"\n"
            "status: \"interrupted\"\n"
            "started_at: \"1700000000123\"\n"
            "finished_at: \"1700000009999\"\n"
            "---\n"
            "\n"
            "# Session Summary\n"
            "\n"
            "## Goal\n"
            "\n"
            "two\n  lines\n"
            "\n"
            "会话被中断，未产出总结。\n");
  EXPECT_EQ(p.listing(), std::vector<std::string>{"s-1700000000123.md"});

  const WorkSession expected{"1700000000123",      "two\n  lines", "interrupted", 1700000000123, 1700000009999, {}, {},
                             "s-1700000000123.md"};
  EXPECT_EQ(*r, expected);

  auto listed = list_sessions(p.root());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // Listing takes the id from the file name, so the prefix is back here although the file and the
  // returned session hold the bare number.
  EXPECT_EQ(listed->front().id, "s-1700000000123");
  EXPECT_EQ(listed->front().status, "interrupted");
  EXPECT_EQ(listed->front().finished_at, 1700000009999);
  // The rewritten file no longer holds the active text, so the next begin is accepted.
  EXPECT_TRUE(begin_session(p.root(), "again", clock_at_ms(1700000010000)));
}

TEST(InterruptSession, AHandMadeFileWithoutNumberOrGoalGetsZeros) {
  SessionProject p;
  // The quoted status alone makes this an active session. Having no number in name or text gives
  // id and start time 0, and the missing goal leaves an empty section instead of an error.
  p.put("notes.md", "status: \"active\"\n");
  auto r = interrupt_session(p.root(), clock_at_ms(42));
  ASSERT_TRUE(r) << message_of(r.error());
  EXPECT_EQ(r->id, "0");
  EXPECT_EQ(r->started_at, 0);
  EXPECT_EQ(p.text_of("notes.md"),
            "---\nsession_id: \"0\"\nstatus: \"interrupted\"\nstarted_at: \"0\"\nfinished_at: \"42\"\n---\n\n"
            "# Session Summary\n\n## Goal\n\n\n\n会话被中断，未产出总结。\n");
}

TEST(InterruptSession, RewritesAFileWhoseNameIsNotUtf8AsItself) {
  SessionProject p;
  p.put("s-7\xff.md", "status: \"active\"\n\n## Goal\n\ng\n");
  auto r = interrupt_session(p.root(), clock_at_ms(8));
  ASSERT_TRUE(r) << message_of(r.error());
  // The returned name is made printable and no longer matches the file on disk. The rewrite has to
  // use the real path; writing to the printable name would leave two files, which the listing
  // below rules out.
  EXPECT_EQ(r->file_name, "s-7\uFFFD.md");
  EXPECT_EQ(p.listing(), std::vector<std::string>{"s-7\xff.md"});
  EXPECT_NE(p.text_of("s-7\xff.md").find("status: \"interrupted\""), std::string::npos);
}

TEST(InterruptSession, AFailedRewriteNamesTheSessionFileAndKeepsIt) {
  SessionProject p;
  // So long a name that its temporary sibling cannot be made.
  const std::string name = "s-1" + std::string(240, 'x') + ".md";
  const std::string text = "status: \"active\"\n";
  p.put(name, text);
  auto r = interrupt_session(p.root(), clock_at_ms(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  // The message names the session file, which the user knows, and not the temporary one that
  // really failed.
  EXPECT_EQ(fmt_core_error(r.error()), "I/O error for " + (p.dir() / name).native() + ": File name too long");
  EXPECT_EQ(p.text_of(name), text);
  EXPECT_EQ(p.listing(), std::vector<std::string>{name});
}

// ---- resume ----

const char* const kMirlFixture = "MIRL.md";

TEST(ResumeSession, NoSessionsGivesThePlaceholder) {
  SessionProject p;
  auto r = resume_session(p.root());
  ASSERT_TRUE(r) << message_of(r.error());
  EXPECT_EQ(*r, (SessionResume{std::nullopt, "（项目还没有会话记录）", {}, {}, {}}));
  // Resuming only reads, so a project without sessions stays without a state folder.
  EXPECT_FALSE(fs::exists(p.root() / ".bresk"));
}

TEST(ResumeSession, OutstandingFollowsTheLatestStatus) {
  struct Case {
    std::string text;
    std::vector<std::string> outstanding;
  };
  // An active session has its goal outstanding, or nothing if the goal is empty, and its next
  // actions are ignored. A completed one has its next actions without the placeholder item, and an
  // interrupted one has nothing.
  const Case cases[] = {
      {"---\nstatus: \"active\"\nstarted_at: \"9\"\n---\n\n## Goal\n\nfinish it\n\n## Next Actions\n\n- ignored\n",
       {"finish it"}},
      {"---\nstatus: \"active\"\nstarted_at: \"9\"\n---\n\n## Goal\n\n## Next Actions\n\n- ignored\n", {}},
      {ended_session("completed", 9, "- first\n- （未记录）\n- second\n"), {"first", "second"}},
      {ended_session("interrupted", 9), {}},
  };
  for (const Case& c : cases) {
    SessionProject p;
    // An older session with an action of its own: "older" turning up in a result would mean that
    // sessions were mixed or the wrong one was picked.
    p.put("s-1.md", ended_session("completed", 1, "- older\n"));
    p.put("s-9.md", c.text);
    auto r = resume_session(p.root());
    ASSERT_TRUE(r) << message_of(r.error());
    ASSERT_TRUE(r->latest);
    EXPECT_EQ(r->latest->file_name, "s-9.md");
    EXPECT_EQ(r->outstanding, c.outstanding) << c.text;
    EXPECT_EQ(r->summary_markdown, c.text);
  }
}

TEST(ResumeSession, ChangedFilesAndLinkedTasksFromTheRootTaskFile) {
  SessionProject p;
  const std::string text =
      "---\r\nstatus: \"completed\"\r\nstarted_at: \"3\"\r\n---\r\n"  // CRLF: read, not re-encoded
      "## Files Changed\n\n- src/a.cpp\n- （无 git 变更或非 git 仓库）\n\n## Next Actions\n\n- go on\n\n"
      "## Task Links\n\n- aaaaaa\n- bbbbbb\n- cccccc\n- zzzzzz\n- aaaaaa\n- AAAAAA\n";
  p.put("s-3.md", text);
  p.tree().write("project/MIRL.md", session_fixture(kMirlFixture));
  auto r = resume_session(p.root());
  ASSERT_TRUE(r) << message_of(r.error());
  // The summary is the file's text byte for byte, so the CRLF line ends are still there although
  // the front matter was parsed.
  EXPECT_EQ(r->summary_markdown, text);
  EXPECT_EQ(r->changed_files, std::vector<std::string>{"src/a.cpp"});
  const LinkedTask todo{"aaaaaa", true, false, "todo", "Write the resume view"};
  // Links are answered in the order of the section, and a repeated ID is answered again. Lookup
  // minds case, so AAAAAA is not found next to aaaaaa, and an unknown ID still gets an entry of
  // its own.
  const std::vector<LinkedTask> expected = {
      todo,
      {"bbbbbb", true, false, std::nullopt, "Outside any column"},
      {"cccccc", true, true, "done", "Ship the list"},  // the first of two tasks with that ID
      {"zzzzzz", false, false, std::nullopt, ""},
      todo,
      {"AAAAAA", false, false, std::nullopt, ""},
  };
  EXPECT_EQ(r->linked_tasks, expected);
}

TEST(ResumeSession, AMissingOrInvalidTaskFileLeavesEveryLinkNotFound) {
  for (std::string_view task_file : {std::string_view(), std::string_view("not a task file\n")}) {
    SessionProject p;
    // The added item is read as a task link, so this depends on the helper's text ending inside
    // that section.
    p.put("s-3.md", ended_session("completed", 3, "- x\n") + "- aaaaaa\n");
    // The first pass writes no task file at all, the second an invalid one. Both must give the
    // same answer, with the link listed as not found and no error.
    if (!task_file.empty()) p.tree().write("project/MIRL.md", task_file);
    auto r = resume_session(p.root());
    ASSERT_TRUE(r) << message_of(r.error());
    EXPECT_EQ(r->linked_tasks, (std::vector<LinkedTask>{{"aaaaaa", false, false, std::nullopt, ""}})) << task_file;
  }
}

TEST(ResumeSession, ARootThatIsNoFolderIsRefused) {
  SessionProject p;
  auto r = resume_session(p.root() / "missing");
  ASSERT_FALSE(r);
  // The same kind of error as for a blank goal or a missing active session, so callers need the
  // message to tell them apart.
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidWorkspaceRegistry);
}

}  // namespace
}  // namespace mirl::session
