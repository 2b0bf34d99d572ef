/*
 * Runs check_session_documents on scratch projects and compares the whole list of findings, so
 * code, severity, wording, file name and order all count. A test puts files into the session
 * folder, calls checked and builds what it expects from the small helpers that fill in one finding
 * per rule. The folder's own order is not fixed, so tests that depend on it read it back from the
 * same project with listing().
 */
#include <gtest/gtest.h>

#include "mirl/session.hpp"
#include "support/session_scratch.hpp"

namespace mirl::session {
namespace {

namespace fs = std::filesystem;
using mirl::testing::clock_at_ms;
using mirl::testing::ended_session;
using mirl::testing::SessionProject;

constexpr std::string_view kVds001 = "会话文件缺少可解析的 frontmatter `status` 字段；resume 无法判断生命周期";
constexpr std::string_view kVds002 = "进行中的会话缺少目标（Goal 为空）；`session finish` / `resume` 会产出空上下文";
constexpr std::string_view kVds003 = "最近完成的会话没有 Next Actions；下次会话没有可续接的入口";
constexpr std::string_view kVds004 = "项目还没有会话记录；`mirl session begin --goal \"…\"` 开始第一个会话";

// A failed check is recorded as a test failure here and then gives an empty list. A test that
// expects no findings therefore still fails when the check itself returned an error.
std::vector<DocsFinding> checked(const SessionProject& p) {
  auto r = check_session_documents(p.root());
  EXPECT_TRUE(r) << (r ? "" : fmt_core_error(r.error()));
  return r ? *r : std::vector<DocsFinding>{};
}

DocsFinding vds001(std::string name) {
  return {"VDS001", FindingSeverity::Error, std::string(kVds001), std::move(name)};
}
DocsFinding vds002(std::string name) {
  return {"VDS002", FindingSeverity::Error, std::string(kVds002), std::move(name)};
}
DocsFinding vds003(std::string name) {
  return {"VDS003", FindingSeverity::Warning, std::string(kVds003), std::move(name)};
}

TEST(CheckSessionDocuments, NoFolderIsExactlyVds004AndAnEmptyOneIsClean) {
  SessionProject p;
  EXPECT_EQ(checked(p), (std::vector<DocsFinding>{{"VDS004", FindingSeverity::Info, std::string(kVds004), std::nullopt}}));
  // The check only reads: asking about a project without sessions must not create the folder. An
  // existing but empty folder then gives no finding at all, not even VDS004.
  EXPECT_FALSE(fs::exists(p.root() / ".bresk"));
  fs::create_directories(p.dir());
  EXPECT_TRUE(checked(p).empty());
}

TEST(CheckSessionDocuments, ABegunFileNeedsItsGoal) {
  SessionProject p;
  ASSERT_TRUE(begin_session(p.root(), "a goal", clock_at_ms(10)));
  EXPECT_TRUE(checked(p).empty());

  SessionProject blank;
  WorkSession s;
  s.id = "s-10";
  s.started_at = 10;
  // The file is rendered and put in place directly, without begin_session, to get a session whose
  // goal is empty.
  blank.put("s-10.md", render_session_begin(s));
  EXPECT_EQ(checked(blank), std::vector<DocsFinding>{vds002("s-10.md")});
}

TEST(CheckSessionDocuments, AFileWithoutAReadableStatusIsVds001AndLeftOutOfVds003) {
  struct Case {
    std::string_view text;
    bool passes;
  };
  // A file passes when it opens with exactly "---\n" and holds a quoted status somewhere. An
  // unquoted value, a CRLF after the dashes or a byte order mark before them gives VDS001. The
  // last case passes although its only quoted status stands in prose below the frontmatter.
  const Case cases[] = {
      {"# A note\n\n- just text\n", false},
      {"---\nstatus: active\n---\n\n## Goal\n\ng\n", false},
      {"---\r\nstatus: \"completed\"\r\n---\r\n", false},
      {"\xEF\xBB\xBF---\nstatus: \"completed\"\n---\n", false},
      {"---\nstatus: active\n---\n\nwe once wrote status: \"x\" in prose\n\n## Goal\n\ng\n", true},
  };
  for (const Case& c : cases) {
    SessionProject p;
    p.put("note.md", c.text);
    const std::vector<DocsFinding> expected =
        c.passes ? std::vector<DocsFinding>{} : std::vector<DocsFinding>{vds001("note.md")};
    EXPECT_EQ(checked(p), expected) << c.text;
  }
  // A completed note without frontmatter is not the latest completed session.
  SessionProject p;
  p.put("s-1.md", ended_session("completed", 1, "- go on\n"));
  p.put("note.md", "status: \"completed\"\n");
  EXPECT_EQ(checked(p), std::vector<DocsFinding>{vds001("note.md")});
}

TEST(CheckSessionDocuments, OnlyTheLatestCompletedSessionNeedsNextActions) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<DocsFinding> findings;
  };
  // Only the completed session with the highest start time is judged: with 1 and 5, next actions
  // in s-1.md do not make up for their absence in s-5.md. The status is compared with its case, so
  // "Completed" does not count as completed.
  const Case cases[] = {
      {{{"s-5.md", ended_session("completed", 5)}}, {vds003("s-5.md")}},
      {{{"s-1.md", ended_session("completed", 1)}, {"s-5.md", ended_session("completed", 5, "- next\n")}}, {}},
      {{{"s-1.md", ended_session("completed", 1, "- next\n")}, {"s-5.md", ended_session("completed", 5)}},
       {vds003("s-5.md")}},
      // A newer interrupted session does not hide the latest completed one.
      {{{"s-5.md", ended_session("completed", 5)}, {"s-9.md", ended_session("interrupted", 9)}}, {vds003("s-5.md")}},
      {{{"s-9.md", ended_session("interrupted", 9)}}, {}},
      {{{"s-9.md", ended_session("Completed", 9)}}, {}},
  };
  for (const Case& c : cases) {
    SessionProject p;
    for (const auto& [name, text] : c.files) p.put(name, text);
    EXPECT_EQ(checked(p), c.findings) << c.files.size() << " " << c.files.back().first;
  }
}

TEST(CheckSessionDocuments, EqualStartTimesTakeTheFirstListed) {
  SessionProject p;
  p.put("a.md", ended_session("completed", 5));
  p.put("b.md", ended_session("completed", 5, "- next\n"));
  const std::string first = p.listing().front();
  // Only a.md lacks next actions. If the folder lists b.md first, that one is judged and nothing
  // is reported, so both outcomes are right, depending on the order.
  const std::vector<DocsFinding> expected =
      first == "a.md" ? std::vector<DocsFinding>{vds003("a.md")} : std::vector<DocsFinding>{};
  EXPECT_EQ(checked(p), expected);
}

TEST(CheckSessionDocuments, NonSessionEntriesGiveNoFinding) {
  // Each entry is passed over for its own reason: the upper-case extension, a folder named like a
  // session file, a byte that is not UTF-8, and another extension. Read as a session, each would
  // give VDS001.
  SessionProject p;
  p.put("x.MD", "no frontmatter\n");
  p.put("sub.md/inner.md", "no frontmatter\n");
  p.put("bad.md", "no frontmatter \xff\n");
  p.put("notes.txt", "no frontmatter\n");
  EXPECT_TRUE(checked(p).empty());
}

TEST(CheckSessionDocuments, Vds001AndVds002InListingOrderThenVds003) {
  SessionProject p;
  WorkSession blank;
  blank.started_at = 3;
  blank.id = "s-3";
  p.put("n1.md", "plain note\n");
  p.put("s-3.md", render_session_begin(blank));
  p.put("n2.md", "another note\n");
  p.put("s-7.md", ended_session("completed", 7));
  p.put("s-2.md", render_session_begin(WorkSession{"s-2", "", "active", 2, std::nullopt, {}, {}, "s-2.md"}));
  // The loop follows the listing, so VDS001 and VDS002 are expected interleaved as the files come,
  // not grouped by rule. VDS003 is added after the loop because it comes last wherever s-7.md is
  // listed.
  std::vector<DocsFinding> expected;
  for (const std::string& name : p.listing()) {
    if (name.starts_with("n")) expected.push_back(vds001(name));
    if (name == "s-3.md" || name == "s-2.md") expected.push_back(vds002(name));
  }
  expected.push_back(vds003("s-7.md"));
  EXPECT_EQ(checked(p), expected);
}

TEST(CheckSessionDocuments, ARootThatIsNoFolderAndAnUnlistableFolderFail) {
  SessionProject p;
  auto missing = check_session_documents(p.root() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::InvalidWorkspaceRegistry);

  // A plain file takes the place of the sessions folder. Unlike an absent folder, which is only a
  // VDS004 finding, this is an error that names the folder's path.
  p.tree().write("project/.bresk/sessions", "a file");
  auto r = check_session_documents(p.root());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_EQ(r.error().path, p.dir().native());
}

}  // namespace
}  // namespace mirl::session
