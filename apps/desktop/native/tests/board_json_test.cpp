/*
 * Pins the JSON text written for board snapshots, rewrite proposals and command replies, including
 * key order and escaping. Tests build the values in memory, serialize them and compare the text
 * with a golden file, with literals, or with fragments made by serialize_task_row. The board from
 * two_source_board feeds both the golden test and the today-list test, so a changed field there
 * changes the golden text as well. Replies that can fail are checked in both forms, as a status
 * inside the JSON and as an error result.
 */
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "commands/board_json.hpp"
#include "mirl/json.hpp"

namespace {

using namespace mirl::desktop::commands;
namespace json = mirl::json;

// Binary mode keeps the bytes as stored, and trailing line ends are dropped because the serialized
// text has none. A fixture that can't be opened gives an empty string, so the comparison fails,
// not the read.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(MIRL_TEST_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Evidence starts as unavailable with a reason; a test that needs another state overwrites it
// afterwards, as two_source_board does for b and c.
BoardTask task(std::optional<std::string> id, std::string body, std::string source) {
  BoardTask t;
  t.id = std::move(id);
  t.body = std::move(body);
  t.source_path = std::move(source);
  t.evidence_availability = EvidenceAvailability::unavailable("no evidence range");
  return t;
}

// Two sources: a managed board and an unmanaged checklist that failed to read.
Snapshot two_source_board() {
  Snapshot s;
  s.project_path = "/home/u/proj";
  s.revision = "9f2c1e5a7b3d4c10:1718000000000";
  s.strict = true;
  s.columns = {{"todo", "Todo", false, "MIRL.md"}, {"done", "完成", true, "MIRL.md"}};

  // Quotes, a tab, a backslash and non-ASCII text in one body take the string escaping through its
  // different cases. The missing ID covers a task that has none.
  BoardTask a = task(std::nullopt, "say \"hi\"\tthen\\leave 任务", "MIRL.md");
  a.column = "todo";
  a.tags = {"ui", "中文"};
  a.due = "2026-01-05";

  // Sets many fields that a leaves alone, so the golden text covers them with and without a value.
  // The line break in the note must come out escaped.
  BoardTask b = task("k3x9a1", "ship it", "MIRL.md");
  b.completed = true;
  b.column = "done";
  b.indent_level = 1;
  b.parent_id = "p0q1r2";
  b.priority = 2;
  b.progress = 40;
  b.failed_on = "2026-01-02";
  b.note = "line one\nline two";
  b.evidence = "abc123..def456";
  b.evidence_availability = EvidenceAvailability::unavailable("git rev-parse failed: unknown revision");

  BoardTask c = task("z9y8x7", "loose", "docs/todo.md");
  c.evidence_availability = EvidenceAvailability::available("abc123", "def456");

  s.tasks = {a, b, c};
  s.today.overdue = {a};
  s.sources = {
      TaskSource{"MIRL.md", "managed", true, "---\nmirl-spec: 1\n", false, 0, false, std::nullopt, "9f2c1e5a7b3d4c10:1718000000000",
                 2, CompletionPolicy::Strict},
      TaskSource{"docs/todo.md", "unmanaged", false, "- [ ] loose", true, 3, true, "file is not valid UTF-8", "", 0,
                 CompletionPolicy::Normal},
  };
  s.selected_source = std::nullopt;
  s.warnings = {"project exceeds 16 MiB read budget"};
  return s;
}

TEST(BoardJson, TwoSourceBoardMatchesGolden) {
  std::string out = snapshot_json(two_source_board());
  EXPECT_EQ(out, read_fixture("board_two_sources.json"));
  // The text is JSON that reads back.
  EXPECT_TRUE(json::parse(out).has_value());
}

// Expected rows come from the same serializer as the board's rows, so the today test checks which
// task is written and where, not the row format.
std::string row_json(const BoardTask& t) {
  std::string out;
  json::Writer w(out);
  serialize_task_row(w, t);
  return out;
}

// At size 1 only the opening bracket is there, so the first row gets no comma: rows A and B give
// [A,B], and no rows give [].
std::string list_json(const std::vector<BoardTask>& list) {
  std::string out = "[";
  for (const auto& t : list) out += (out.size() > 1 ? "," : "") + row_json(t);
  return out + "]";
}

// The today lists hold copies of the board's tasks; a copy that differs from
// the board's task of the same ID, or has no ID, is written from itself.
TEST(BoardJson, TodayListsWriteEachTaskAsItStands) {
  Snapshot s = two_source_board();
  const BoardTask& a = s.tasks[0];  // no ID
  const BoardTask& b = s.tasks[1];
  const BoardTask& c = s.tasks[2];
  // Shares b's ID but not its body, as elsewhere shares c's ID but not its path. Reusing a board
  // row by ID alone would write the wrong text for both.
  BoardTask renamed = b;
  renamed.body = "ship it later";
  BoardTask elsewhere = c;
  elsewhere.source_path = "other/MIRL.md";
  s.today.overdue = {c};
  s.today.today = {};
  // A task listed twice must be written twice, in list order.
  s.today.upcoming = {b, c, b};
  s.today.next = {renamed, c, a, elsewhere, b};
  const std::string out = snapshot_json(s);
  ASSERT_TRUE(json::parse(out).has_value());
  EXPECT_NE(out.find("\"tasks\":" + list_json(s.tasks) + ","), std::string::npos);
  EXPECT_NE(out.find("\"today\":{\"overdue\":" + list_json(s.today.overdue) + ",\"today\":[],\"upcoming\":" +
                     list_json(s.today.upcoming) + ",\"next\":" + list_json(s.today.next) + "}"),
            std::string::npos);
}

TEST(BoardJson, EmptyBoardWritesEveryKey) {
  Snapshot s;
  s.project_path = "/p";
  s.revision = "r";
  EXPECT_EQ(snapshot_json(s),
            R"({"project_path":"/p","revision":"r","completion_policy":"normal","columns":[],"tasks":[],)"
            R"("today":{"overdue":[],"today":[],"upcoming":[],"next":[]},"sources":[],"selected_source":null,"warnings":[]})");
}

TEST(BoardJson, RewriteProposalPutsDiffFirst) {
  RewriteProposal p;
  // A removed line has no right number and an added line no left one; the missing side is written
  // as null, not left out.
  p.diff.hunks = {{1, 1, DiffKind::Context, "# T"}, {2, std::nullopt, DiffKind::Removed, "- [ ] a"},
                  {std::nullopt, 2, DiffKind::Added, "- [x] a"}};
  p.diff.added = 1;
  p.diff.removed = 1;
  p.proposed = "# T\n- [x] a\n";
  p.base_hash = "0123456789abcdef";
  auto r = reply_with_rewrite_proposal(p);
  ASSERT_TRUE(r.has_value());
  // Inside a raw string \n is a backslash and an n, which is the escaped form the JSON must hold.
  EXPECT_EQ(*r,
            R"({"diff":{"hunks":[{"left_line":1,"right_line":1,"kind":"context","text":"# T"},)"
            R"({"left_line":2,"right_line":null,"kind":"removed","text":"- [ ] a"},)"
            R"({"left_line":null,"right_line":2,"kind":"added","text":"- [x] a"}],"added":1,"removed":1},)"
            R"("proposed":"# T\n- [x] a\n","base_hash":"0123456789abcdef"})");
}

TEST(BoardJson, CommandValueAndReplies) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  // The serializer writes the "snapshot" key itself, so the caller must have an object open and
  // must close it afterwards.
  serialize_snapshot_value(w, std::unexpected(std::string("no project is open")));
  w.end_object();
  EXPECT_EQ(out, R"({"snapshot":{"status":"unavailable","message":"no project is open"}})");

  out.clear();
  json::Writer w2(out);
  w2.begin_object();
  Snapshot s;
  serialize_snapshot_value(w2, s);
  w2.end_object();
  EXPECT_TRUE(out.starts_with(R"({"snapshot":{"status":"available","value":{"project_path":"")")) << out;

  // Here a failure stays a failure with its text unchanged, while serialize_snapshot_value above
  // turns it into a status inside a valid value.
  auto failed = reply_with_snapshot(std::unexpected(std::string("task not found: x")));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "task not found: x");
}

}  // namespace
