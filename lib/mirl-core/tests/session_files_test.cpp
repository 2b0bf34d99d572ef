/*
 * Covers the session file format and the functions that read the session folder. The first tests
 * work on text alone: rendering a new session, then parsing frontmatter, sections and list items.
 * The later ones put files into a scratch project and check how they are listed, ordered, passed
 * over or found active. Parsing is lenient and falls back to defaults, while a root or folder that
 * cannot be used is an error. Where the result depends on the folder's order, the expectation is
 * taken from listing().
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>

#include "mirl/session.hpp"
#include "support/child_deadline.hpp"
#include "support/session_scratch.hpp"
#include "support/error_text.hpp"

namespace mirl::session {
namespace {

namespace fs = std::filesystem;
using mirl::testing::SessionProject;

using mirl::testing::session_fixture;

using mirl::testing::message_of;

// ---- layout ----

TEST(RenderSessionBegin, MatchesTheGoldenFileByteForByte) {
  WorkSession s;
  s.id = "s-1700000000123";
  s.started_at = 1700000000123;
  // The goal has a line break and blanks at both ends, so the golden file also fixes what
  // rendering does with them.
  s.goal = "  写测试\n第二行 ";
  const std::string text = render_session_begin(s);
  EXPECT_EQ(text, session_fixture("begin_two_line_goal.md"));
  // The 30 lines of the layout, the goal taking two of them, and one final line feed.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 31);
  EXPECT_TRUE(text.ends_with("## Context for Next Session\n"));
}

TEST(MillisText, DecimalDigitsWithASign) {
  EXPECT_EQ(millis_text(0), "0");
  EXPECT_EQ(millis_text(-5), "-5");
  EXPECT_EQ(millis_text(1700000000123), "1700000000123");
  // The magnitude of the smallest value does not fit into a signed 64-bit integer, so code that
  // negates the number before printing it would overflow here.
  EXPECT_EQ(millis_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

// ---- parsing ----

TEST(ParseSessionFile, FrontmatterKeysAndTheirDefaults) {
  struct Case {
    std::string_view text;
    std::string_view status;
    std::int64_t started_at;
    std::optional<std::int64_t> finished_at;
  };
  // Values that cannot be used fall back to the default: "active", 0 or no end time.
  // 99999999999999999999 is too large for 64 bits and gives 0, not the largest value. The first of
  // two equal keys decides, so an empty finished_at hides the "9" after it. Blanks around the line
  // are dropped and finished_at may stand without quotes, but the colon needs a blank after it.
  const Case cases[] = {
      {"# A note\n\nstatus: \"completed\"\n", "active", 0, std::nullopt},
      {"---\nstatus: active\n---\n", "active", 0, std::nullopt},
      {"---\nstatus: \"completed\"\nstarted_at: \"12\"\nfinished_at: \"15\"\n---\n", "completed", 12, 15},
      {"---\nfinished_at: \"null\"\n---\n", "active", 0, std::nullopt},
      {"---\nfinished_at: \"\"\nfinished_at: \"9\"\n---\n", "active", 0, std::nullopt},
      {"---\nfinished_at: \"x\"\n---\n", "active", 0, std::nullopt},
      {"---\n  finished_at: 7  \n---\n", "active", 0, 7},
      {"---\nfinished_at:\"7\"\n---\n", "active", 0, std::nullopt},
      {"---\nstarted_at: \"-5\"\n---\n", "active", -5, std::nullopt},
      {"---\nstarted_at: \"soon\"\n---\n", "active", 0, std::nullopt},
      {"---\nstarted_at: \"99999999999999999999\"\n---\n", "active", 0, std::nullopt},
      {"---\nstatus: \"\"\n---\n", "active", 0, std::nullopt},
      {"---\nstatus: \"Done Later\"\n---\n", "Done Later", 0, std::nullopt},
      // "---\r\n" opens no frontmatter.
      {"---\r\nstatus: \"completed\"\r\nstarted_at: \"5\"\r\n---\r\n", "active", 0, std::nullopt},
      // Keys below the frontmatter are not read.
      {"---\nstarted_at: \"1\"\n---\nstatus: \"completed\"\nfinished_at: \"3\"\n", "active", 1, std::nullopt},
      // An unclosed frontmatter runs to the end.
      {"---\nstatus: \"completed\"\nstarted_at: \"4\"\n", "completed", 4, std::nullopt},
      {"---\r\n", "active", 0, std::nullopt},
      {"", "active", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const WorkSession s = parse_session_file("s-1.md", c.text);
    EXPECT_EQ(s.status, c.status) << c.text;
    EXPECT_EQ(s.started_at, c.started_at) << c.text;
    EXPECT_EQ(s.finished_at, c.finished_at) << c.text;
  }
}

TEST(ParseSessionFile, IdIsTheNameWithoutEveryTrailingMd) {
  EXPECT_EQ(parse_session_file("s-12.md", "").id, "s-12");
  EXPECT_EQ(parse_session_file("notes.md.md", "").id, "notes");
  // The file name is kept whole because the id does not identify the file: notes.md and
  // notes.md.md both give the id "notes".
  EXPECT_EQ(parse_session_file("notes.md.md", "").file_name, "notes.md.md");
}

TEST(ParseSessionFile, ReadsGoalAndListsFromTheWholeText) {
  // The CRLF after the first dashes means this text has no frontmatter, yet its sections are still
  // read. Line ends come out as plain line feeds, "### detail" stays part of the goal, the
  // placeholder item is dropped and the repeated "one" is kept.
  const std::string text =
      "---\r\nstatus: \"completed\"\r\n---\r\n\r\n## Goal\r\n\r\n  ship it\r\n### detail\r\nmore\r\n\r\n"
      "## Next Actions\r\n- one\r\n- （未记录）\r\n- one\r\n## Task Links\r\n- abc123\r\n";
  const WorkSession s = parse_session_file("x.md", text);
  EXPECT_EQ(s.goal, "ship it\n### detail\nmore");
  EXPECT_EQ(s.next_actions, (std::vector<std::string>{"one", "one"}));
  EXPECT_EQ(s.task_ids, (std::vector<std::string>{"abc123"}));
}

// ---- sections ----

TEST(SessionSectionText, HeadingAndItsEnd) {
  struct Case {
    std::string_view text;
    std::optional<std::string> section;
  };
  // The wanted heading may be indented, but only a line starting with "## " in the first column
  // ends the section. So "##Tight" and an indented heading stay in the text, and a second "##
  // Goal" ends the first. The section is trimmed as a whole, not line by line: "body " keeps its
  // inner trailing blank. A section with only blank lines gives the same nullopt as a missing one.
  const Case cases[] = {
      {"## Goal\nfirst\n### h\nsecond\n## Next\nlater\n", "first\n### h\nsecond"},
      {"  ## Goal  \n\n body \n  ## Indented\nstill\n", "body \n  ## Indented\nstill"},
      {"## Goal\nfirst\n## Goal\nsecond\n", "first"},
      {"## Goal\nfirst\n##Tight\nsecond\n", "first\n##Tight\nsecond"},
      {"## goal\nlower\n", std::nullopt},
      {"## Goal later\ntext\n", std::nullopt},
      {"## Goal\n\n   \n## Next\n", std::nullopt},
      {"no heading\n", std::nullopt},
      {"## Goal", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(session_section_text(c.text, "Goal"), c.section) << c.text;
}

TEST(SessionSectionItems, OnlyHyphenBlankLinesWithoutPlaceholders) {
  struct Case {
    std::string_view body;
    std::vector<std::string> items;
  };
  // The line is trimmed first and then exactly one blank after the hyphen is removed, so "-   w"
  // keeps two blanks. The placeholders open with a full-width parenthesis; an item with an ASCII
  // one is an ordinary item.
  const Case cases[] = {
      {"- （未记录）\n", {}},
      {"-x\n* x\n1. x\n| a | b |\nprose\n", {}},
      {"-   w\n", {"  w"}},
      {"  - indented \n- b\n- b\n", {"indented", "b", "b"}},
      {"- （无 git 变更或非 git 仓库）\n- src/a.cpp\n", {"src/a.cpp"}},
      {"- (ascii parenthesis)\n", {"(ascii parenthesis)"}},
  };
  for (const Case& c : cases) {
    // The section that follows has an item of its own, so a reader running past the end of the
    // wanted section would return "t1" as well.
    const std::string text = "## Next Actions\n" + std::string(c.body) + "## Task Links\n- t1\n";
    EXPECT_EQ(session_section_items(text, "Next Actions"), c.items) << c.body;
  }
  EXPECT_TRUE(session_section_items("## Other\n- a\n", "Next Actions").empty());
}

// ---- the folder ----

TEST(SessionsDir, AFolderRootGivesItsSessionsPath) {
  SessionProject p;
  auto dir = sessions_dir(p.root());
  ASSERT_TRUE(dir) << message_of(dir.error());
  EXPECT_EQ(*dir, p.root() / ".bresk" / "sessions");
  // Asking for the path must not create the folder.
  EXPECT_FALSE(fs::exists(*dir));
}

TEST(SessionsDir, ARootThatIsNoFolderIsRefusedWithItsLossyName) {
  SessionProject p;
  const fs::path file = p.tree().write("bad\xff.txt", "x");
  auto r = sessions_dir(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidWorkspaceRegistry);
  // The byte 0xFF cannot occur in UTF-8, so the message shows the replacement character U+FFFD in
  // its place.
  const std::string shown = p.tree().root().native() + "/bad\uFFFD.txt";
  EXPECT_EQ(message_of(r.error()), "工作空间注册表无效: " + shown + " 不是目录");
  EXPECT_FALSE(sessions_dir(p.root() / "missing"));
}

TEST(ListSessions, MissingFolderIsEmptyAndAnUnlistableOneIsAnIoError) {
  SessionProject p;
  auto none = list_sessions(p.root());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // The path now exists but cannot be listed. That must be reported and not pass for a project
  // without sessions.
  p.tree().write("project/.bresk/sessions", "a file where the folder belongs");
  auto r = list_sessions(p.root());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_EQ(r.error().path, p.dir().native());
}

TEST(ListSessions, NewestFirstAndEqualTimesInListingOrder) {
  SessionProject p;
  // Three files share the start time 500, so the sort has to be stable to keep them in the order
  // the folder gave.
  p.put("old.md", mirl::testing::ended_session("completed", 100));
  p.put("a.md", mirl::testing::ended_session("completed", 500));
  p.put("b.md", mirl::testing::ended_session("interrupted", 500));
  p.put("c.md", mirl::testing::ended_session("completed", 500));
  p.put("note.md", "# no frontmatter\n");
  auto listed = list_sessions(p.root());
  ASSERT_TRUE(listed);

  std::vector<std::string> equal;  // the three at 500, in the folder's own order
  for (const std::string& n : p.listing()) {
    if (n == "a.md" || n == "b.md" || n == "c.md") equal.push_back(n);
  }
  std::vector<std::string> names;
  for (const WorkSession& s : *listed) names.push_back(s.file_name);
  std::vector<std::string> expected = equal;
  expected.push_back("old.md");
  expected.push_back("note.md");  // started_at 0
  EXPECT_EQ(names, expected);
  // The note without frontmatter is still listed, with the default status and no end time. Its
  // start time of 0 puts it last.
  EXPECT_EQ(listed->back().status, "active");
  EXPECT_EQ(listed->back().finished_at, std::nullopt);
}

TEST(ListSessions, OnlyReadableMdFilesAreSessions) {
  SessionProject p;
  // Of these five entries only kept.md counts. The others fail by the case of the extension, by
  // being a folder (y.md), by bytes that are not UTF-8, or by another extension.
  p.put("x.MD", mirl::testing::ended_session("completed", 1));
  p.put("y.md/inner.md", mirl::testing::ended_session("completed", 2));
  p.put("bad.md", "---\nstatus: \"completed\"\n---\n\xff\xfe\n");
  p.put("notes.txt", mirl::testing::ended_session("completed", 3));
  p.put("kept.md", mirl::testing::ended_session("completed", 4));
  auto listed = list_sessions(p.root());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().file_name, "kept.md");
  EXPECT_EQ(listed->front().id, "kept");
}

// A FIFO, a device or a huge sparse file among the session files neither
// holds the listing nor fills memory: it is passed over like a file that
// cannot be read, and so is resuming past it.
TEST(ListSessions, AFileThatIsNotASmallRegularFileIsPassedOver) {
  SessionProject p;
  p.put("s-5.md", mirl::testing::ended_session("completed", 5));
  // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero below never
  // ends. Either one would stall a reader that trusts the file name.
  ASSERT_EQ(::mkfifo((p.dir() / "s-6.md").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", p.dir() / "s-7.md");
  {
    // The temporary stream creates an empty file and closes it at the end of the statement, before
    // the file is resized.
    std::ofstream(p.dir() / "s-8.md");
  }
  // 64 << 30 bytes are 64 GiB. The file is extended without writing data, so it takes hardly any
  // disk space where sparse files are supported, but reading it whole would exhaust memory.
  fs::resize_file(p.dir() / "s-8.md", std::uintmax_t{64} << 30);
  // The calls run in a child process with a deadline of 20 seconds, so a blocked read becomes a
  // failed assertion and does not hang the test run. The outcome comes back as one string: the
  // listed names, each followed by a blank, then the result of resuming.
  auto got = mirl::testing::run_in_child(
      [&] {
        auto listed = list_sessions(p.root());
        if (!listed) return "error " + message_of(listed.error());
        std::string names;
        for (const WorkSession& s : *listed) names += s.file_name + " ";
        auto resumed = resume_session(p.root());
        return names + (resumed ? "resumed" : "error " + message_of(resumed.error()));
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(got) << "the listing did not come back";
  EXPECT_EQ(*got, "s-5.md resumed");
}

// ---- the active session ----

TEST(FindActiveSession, TheLiteralActiveTextAnywhereCounts) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<ActiveSession> active;
  };
  // The search is for the exact text status: "active" anywhere in the file, so prose in notes.md
  // counts, while an unquoted value or a second blank after the colon does not. The start time
  // comes from the file name: s-12.md gives 12, s-s-7.md.md gives 7 once every "s-" and ".md" is
  // taken off, and notes.md gives 0. A file without a goal has an empty one.
  const Case cases[] = {
      {"s-12.md", "---\nstatus: \"active\"\n---\n\n## Goal\n\nfix it\n", ActiveSession{"s-12.md", 12, "fix it"}},
      {"notes.md", "# Notes\n\n## Goal\n\nsee status: \"active\" below\n",
       ActiveSession{"notes.md", 0, "see status: \"active\" below"}},
      {"s-s-7.md.md", "status: \"active\"", ActiveSession{"s-s-7.md.md", 7, ""}},
      {"s-1.md", "---\nstatus: active\n---\n", std::nullopt},
      {"s-2.md", "---\nstatus:  \"active\"\n---\n", std::nullopt},
      {"s-3.MD", "---\nstatus: \"active\"\n---\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SessionProject p;
    p.put(std::string(c.name), c.text);
    auto found = find_active_session(p.dir());
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(*found, c.active) << c.name;
  }
}

TEST(FindActiveSession, MissingFolderIsNoneAndOnlyTheFirstListedCounts) {
  SessionProject p;
  // This function takes the sessions folder itself, not the project root, and an absent folder
  // means no active session, not an error.
  auto none = find_active_session(p.dir());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  p.put("s-1.md", "status: \"active\"\n");
  p.put("s-2.md", "status: \"active\"\n");
  auto found = find_active_session(p.dir());
  ASSERT_TRUE(found && *found);
  // Both files match, and the one listed first is taken whatever its number, so the expected name
  // is read from the folder.
  EXPECT_EQ((*found)->file_name, p.listing().front());
}

}  // namespace
}  // namespace mirl::session
