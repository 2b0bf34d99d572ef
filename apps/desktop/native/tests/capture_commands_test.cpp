/*
 * Drives the capture commands through the dispatcher, with command names and JSON text going in
 * and an ok flag with text coming out. The harness writes a scratch task file and wires the
 * program's own routes; a test then calls route_captures to put a fake capture service behind the
 * capture commands, and open_project before a triage that has to reach the board. Results are
 * checked in three places: the answer, the task file on disk and the fake's notes. The fake's
 * fail_list and fail_mark make one step fail, which shows what a triage leaves behind when it
 * stops between writing the task and marking the capture.
 */
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commands/capture_commands.hpp"
#include "commands/dispatcher.hpp"
#include "commands/routes.hpp"
#include "lib/states.hpp"
#include "mirl/json.hpp"
#include "project_service.hpp"
#include "support/fake_capture_service.hpp"
#include "support/command_call.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = mirl::json;
using namespace mirl::desktop;
using namespace mirl::desktop::commands;
using mirl::desktop::testing::FakeCaptureService;
using mirl::desktop::testing::read_text;
using mirl::desktop::testing::ScratchDir;
using mirl::desktop::testing::write_text;

constexpr std::string_view kCaptureBoard =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: doing, name: Doing}\n"
    "  - {id: done, name: Done, type: done}\n---\n\n# Tasks\n\n## Todo\n\n- [ ] first <!--t:aaaaa1-->\n\n"
    "## Doing\n\n## Done\n";

using mirl::desktop::testing::Answer;
using mirl::desktop::testing::call_command;

// The states and the fake are shared pointers, so a test can change or inspect the same objects
// the dispatcher works on while commands run.
class CaptureHarness : public ::testing::Test {
 protected:
  // The reading state is registered without a store. That is enough for the program's routes to
  // answer, but with an error that the library is unavailable.
  CaptureHarness() {
    write_text(task_file(), kCaptureBoard);
    states_->manage(StateKind::App, app_);
    states_->manage(StateKind::Reading, reading_);
    dispatcher_ = std::make_unique<Dispatcher>(DesktopHandle(states_, std::make_shared<EventQueue>()));
    route_commands(*dispatcher_);
  }

  // Must come after route_commands in the constructor: the capture commands already lead to the
  // library there, and this second routing sends them to the fake instead.
  void route_captures() { route_capture_commands(*dispatcher_, captures_); }
  // Opens the project directly on the shared state, without a command. ASSERT_TRUE returns from
  // this helper only, so after a failed open the calling test still goes on.
  void open_project() { ASSERT_TRUE(open_project_path(*app_, dir_ / "proj").has_value()); }
  fs::path task_file() const { return dir_ / "proj/MIRL.md"; }

  Answer call(std::string name, std::string_view args = "{}") { return call_command(*dispatcher_, std::move(name), args); }

  // Uses EXPECT because ASSERT can't be used in a function that returns a value. Text that doesn't
  // parse marks the test as failed and gives a default value, so the caller's lookups still have
  // something to work on.
  json::Value ok_value(const Answer& a) {
    EXPECT_TRUE(a.ok) << a.value;
    auto v = json::parse(a.value);
    EXPECT_TRUE(v.has_value()) << a.value;
    return v ? *v : json::Value();
  }

  // Lines of the task file that hold `text`.
  int lines_with(std::string_view text) const {
    const std::string file = read_text(task_file());
    int n = 0;
    // Counts matches, so two on one line count as two. The search moves on by one character, which
    // also finds overlapping matches: "aa" in "aaa" gives 2.
    for (auto at = file.find(text); at != std::string::npos; at = file.find(text, at + 1)) ++n;
    return n;
  }

  ScratchDir dir_;
  std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
  std::shared_ptr<AppState> app_ = std::make_shared<AppState>();
  std::shared_ptr<ReadingState> reading_ = std::make_shared<ReadingState>();
  std::shared_ptr<FakeCaptureService> captures_ = std::make_shared<FakeCaptureService>();
  std::unique_ptr<Dispatcher> dispatcher_;
};

// An absent key gives a shared default value that lives for the whole run, so lookups can be
// nested without null checks. A found member is a reference into v, so the parsed answer must be
// kept in a variable while it is used.
const json::Value& member_of(const json::Value& v, std::string_view key) {
  static const json::Value missing;
  const json::Value* found = v.find(key);
  return found ? *found : missing;
}

// The column (as JSON) of the board's task with this body, checking its ID
// when given; "missing" when no task has it.
std::string column_of(const json::Value& board, std::string_view body, std::string_view id = {}) {
  // The first task with this body decides the result. A differing ID is recorded as a failure, but
  // the column is still returned.
  for (const auto& t : member_of(board, "tasks").as_array()) {
    if (member_of(t, "body").as_string() != body) continue;
    if (!id.empty()) {
      EXPECT_EQ(member_of(t, "id").as_string(), id);
    }
    // The result is JSON text, so the column doing comes back with its quotes. That also keeps a
    // column named missing apart from the unquoted "missing" below.
    return json::to_string(member_of(t, "column"));
  }
  return "missing";
}

// The program's own routes reach the library, which this harness leaves unknown.
TEST_F(CaptureHarness, CaptureCommandsAreRoutedToTheLibrary) {
  for (const char* name : {"capture_list", "capture_append", "capture_delete", "capture_triage"}) {
    // Both keys are sent to every command, so one argument text serves all four and no missing-key
    // error can hide the library's.
    auto a = call(name, "{\"text\":\"x\",\"id\":\"x\"}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "阅读库不可用：无法确定用户主目录") << name;
  }
}

TEST_F(CaptureHarness, AgentFeedCommandsWithoutAStore) {
  // Carries all the keys at once, so that an argument error can't come before the error about the
  // store.
  const std::string args = "{\"source\":\"claude\",\"session\":\"s1\",\"taskId\":\"aaaaa1\"}";
  for (const char* name : {"ai_list", "ai_ack", "ai_link", "ai_remove", "ai_to_task"}) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.value, "AI 会话存储不可用：无法确定主目录") << name;
  }
}

TEST_F(CaptureHarness, ListAppendAndDelete) {
  route_captures();
  EXPECT_EQ(call("capture_list").value, "[]");
  auto empty = call("capture_append", "{\"text\":\"\"}");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.value, "随记内容为空");
  EXPECT_TRUE(captures_->notes.empty());
  // An absent text fails while the arguments are read and names the key and the command; a text
  // that is present but empty gets the capture error above.
  auto missing = call("capture_append", "{}");
  EXPECT_EQ(missing.value, "invalid args `text` for command `capture_append`: command capture_append missing required key text");

  auto first = call("capture_append", "{\"text\":\"买牛奶\"}");
  ASSERT_TRUE(first.ok) << first.value;
  // The fake numbers its notes from note-1 and dates each one second after the last, so whole
  // answers can be compared as text: note-2 carries 07:00:02.
  EXPECT_EQ(first.value,
            "{\"capture\":{\"id\":\"note-1\",\"created_at\":\"2026-12-16T07:00:01+00:00\",\"text\":\"买牛奶\"},"
            "\"captures\":[{\"id\":\"note-1\",\"created_at\":\"2026-12-16T07:00:01+00:00\",\"text\":\"买牛奶\"}]}");
  ASSERT_TRUE(call("capture_append", "{\"text\":\"two\"}").ok);
  auto listed = ok_value(call("capture_list"));
  ASSERT_EQ(listed.as_array().size(), 2u);
  EXPECT_EQ(member_of(listed.as_array()[0], "id").as_string(), "note-2");  // newest first

  auto deleted = call("capture_delete", "{\"id\":\"note-2\"}");
  ASSERT_TRUE(deleted.ok) << deleted.value;
  // A delete answers the captures that remain, which saves the caller a second request; an unknown
  // ID is an error, not an unchanged list.
  EXPECT_EQ(deleted.value, "[{\"id\":\"note-1\",\"created_at\":\"2026-12-16T07:00:01+00:00\",\"text\":\"买牛奶\"}]");
  EXPECT_EQ(call("capture_delete", "{\"id\":\"note-9\"}").value, "阅读记录不存在: note-9");
}

TEST_F(CaptureHarness, AppendWhoseListFailsStillAnswersTheStoredCapture) {
  route_captures();
  // This note makes a full list differ from the fallback. The answer below holds note-2 alone, so
  // it was built from the stored capture, not from the list.
  ASSERT_TRUE(call("capture_append", "{\"text\":\"earlier\"}").ok);
  captures_->fail_list = "database is locked";
  ::testing::internal::CaptureStderr();
  // The append must still succeed: were it reported as failed, a caller would try again and store
  // the note twice. The list error goes to stderr instead.
  auto a = call("capture_append", "{\"text\":\"kept\"}");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value,
            "{\"capture\":{\"id\":\"note-2\",\"created_at\":\"2026-12-16T07:00:02+00:00\",\"text\":\"kept\"},"
            "\"captures\":[{\"id\":\"note-2\",\"created_at\":\"2026-12-16T07:00:02+00:00\",\"text\":\"kept\"}]}");
  EXPECT_EQ(err, "capture list unavailable: database is locked\n");
  EXPECT_EQ(captures_->notes.size(), 2u);  // stored once
}

TEST_F(CaptureHarness, TriageWithoutColumnGoesToTheDefaultColumnLabelledTriaged) {
  route_captures();
  open_project();
  ASSERT_TRUE(call("capture_append", "{\"text\":\"call the bank\"}").ok);
  ASSERT_TRUE(call("capture_append", "{\"text\":\"stays\"}").ok);
  // No column is given, so the board picks one and the capture gets a general label instead of a
  // column name.
  auto v = ok_value(call("capture_triage", "{\"id\":\"note-1\"}"));
  const auto& result = member_of(v, "result");
  EXPECT_EQ(member_of(result, "status").as_string(), "completed");
  const std::string id = member_of(result, "task_id").as_string();
  // Status and task_id are the whole result; a message member appears only when the capture could
  // not be marked.
  EXPECT_EQ(result.members().size(), 2u);
  EXPECT_EQ(captures_->find("note-1")->triaged, "已分拣");

  const auto& snapshot = member_of(v, "snapshot");
  EXPECT_EQ(member_of(snapshot, "status").as_string(), "available");
  // Where the board's own add puts a task without a column.
  auto reference = ok_value(call("mutate", "{\"intent\":{\"type\":\"add_task\",\"body\":\"reference\"}}"));
  // The expected column is asked of the board and not written out, so the test stays true if the
  // default place changes.
  EXPECT_EQ(column_of(member_of(snapshot, "value"), "call the bank", id), column_of(reference, "reference"));
  // The triaged note-1 is gone from the list in the same answer, while note-2 still waits.
  EXPECT_EQ(json::to_string(member_of(v, "captures")),
            "{\"status\":\"available\",\"value\":[{\"id\":\"note-2\",\"created_at\":\"2026-12-16T07:00:02+00:00\","
            "\"text\":\"stays\"}]}");

  auto with_column = ok_value(call("capture_triage", "{\"id\":\"note-2\",\"column\":\"doing\"}"));
  EXPECT_EQ(member_of(member_of(with_column, "result"), "status").as_string(), "completed");
  // With a column given, the mark holds its name; note-1 above, triaged without one, got the
  // general label.
  EXPECT_EQ(captures_->find("note-2")->triaged, "doing");
  EXPECT_EQ(column_of(member_of(member_of(with_column, "snapshot"), "value"), "stays", member_of(member_of(with_column, "result"), "task_id").as_string()),
            "\"doing\"");
}

TEST_F(CaptureHarness, NoteOfSeveralLinesBecomesOneTaskLine) {
  route_captures();
  open_project();
  // The note holds two line breaks and then text that looks like a task. Joined, the breaks become
  // a single space and the checkbox stays part of the body, so no second task starts.
  ASSERT_TRUE(call("capture_append", "{\"text\":\"明天 得 **买牛奶**\\n\\n- [ ] 买面包\"}").ok);
  auto v = ok_value(call("capture_triage", "{\"id\":\"note-1\",\"column\":\"doing\"}"));
  const auto& result = member_of(v, "result");
  EXPECT_EQ(member_of(result, "status").as_string(), "completed");
  const std::string id = member_of(result, "task_id").as_string();
  EXPECT_EQ(column_of(member_of(member_of(v, "snapshot"), "value"), "明天 得 **买牛奶** - [ ] 买面包", id), "\"doing\"");
  // Matching the line up to its ID marker shows that the whole note sits in one task under the ID
  // that was answered.
  EXPECT_EQ(lines_with("明天 得 **买牛奶** - [ ] 买面包 <!--t:" + id + "-->"), 1);
  EXPECT_EQ(captures_->find("note-1")->triaged, "doing");
}

TEST_F(CaptureHarness, TriageFailuresBeforeTheTaskExistAddNothing) {
  route_captures();
  open_project();
  ASSERT_TRUE(call("capture_append", "{\"text\":\"not yet\"}").ok);
  const std::string before = read_text(task_file());

  auto unknown = call("capture_triage", "{\"id\":\"nope\"}");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "阅读记录不存在: nope");

  // The caller names the project it believes is open. When another one is open the triage stops,
  // so the task can't land on the wrong board.
  auto moved = call("capture_triage", "{\"id\":\"note-1\",\"projectPath\":\"" + (dir_ / "elsewhere").string() + "\"}");
  EXPECT_FALSE(moved.ok);
  EXPECT_EQ(moved.value, "project changed before triage; select the source again");

  auto bad_column = call("capture_triage", "{\"id\":\"note-1\",\"column\":\"nowhere\"}");
  EXPECT_FALSE(bad_column.ok);
  // One comparison after the three refusals is enough, since a write by any of them would still
  // show in the file.
  EXPECT_EQ(read_text(task_file()), before);
  // The mark was not even attempted, so a refused triage leaves the capture ready for another try.
  EXPECT_EQ(captures_->mark_calls, 0);
  EXPECT_FALSE(captures_->find("note-1")->triaged);
}

// A capture whose text would not be kept as typed in the task file is not
// triaged; the capture keeps its note for the person to rephrase.
TEST_F(CaptureHarness, TriageOfATextTheTaskFileCannotHoldKeepsTheCapture) {
  route_captures();
  open_project();
  const std::string before = read_text(task_file());
  // Pairs the append arguments with the reason for the refusal. The captures take these texts as
  // they are; it is the triage that turns them down.
  const std::pair<std::string, std::string> rows[] = {
      {"{\"text\":\"pasted\\u0000zero\"}", "task body must not contain control characters"},
      {"{\"text\":\"colour \\u001b[31m\"}", "task body must not contain control characters"},
      {"{\"text\":\"read https://example.com/x\"}",
       "task body would be read back as metadata or another task; rephrase the ending"},
  };
  int n = 0;
  for (const auto& [append, message] : rows) {
    SCOPED_TRACE(append);
    ASSERT_TRUE(call("capture_append", append).ok);
    // The rows share one fake, so its numbering runs on: the rows use note-1, note-2 and note-3.
    const std::string id = "note-" + std::to_string(++n);
    auto refused = call("capture_triage", "{\"id\":\"" + id + "\",\"column\":\"doing\"}");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "operation would create an invalid task line: " + message);
    EXPECT_EQ(read_text(task_file()), before);
    // Stops the test here if the note is gone, because the next line dereferences the pointer.
    ASSERT_NE(captures_->find(id), nullptr);
    EXPECT_FALSE(captures_->find(id)->triaged);
  }
  EXPECT_EQ(captures_->mark_calls, 0);
  // The refusal comes so early that not even the project's .mirl folder has been created.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "proj/.mirl"));
}

TEST_F(CaptureHarness, RetainedCaptureTriagedAgainAddsNoSecondTask) {
  route_captures();
  open_project();
  ASSERT_TRUE(call("capture_append", "{\"text\":\"only once\"}").ok);
  // The mark comes after the task is written, so this failure leaves a task on the board and an
  // unmarked capture. The command still answers ok, with a status that says so and the ID of the
  // task.
  captures_->fail_mark = "database is locked";
  auto first = call("capture_triage", "{\"id\":\"note-1\"}");
  ASSERT_TRUE(first.ok) << first.value;
  auto v = ok_value(first);
  const auto& result = member_of(v, "result");
  EXPECT_EQ(json::to_string(result), "{\"status\":\"task_created_capture_retained\",\"task_id\":\"" +
                                         member_of(result, "task_id").as_string() + "\",\"message\":\"database is locked\"}");
  const std::string id = member_of(result, "task_id").as_string();
  EXPECT_EQ(json::to_string(member_of(member_of(v, "captures"), "value")),
            "[{\"id\":\"note-1\",\"created_at\":\"2026-12-16T07:00:01+00:00\",\"text\":\"only once\"}]");
  EXPECT_EQ(lines_with("only once"), 1);

  // A different error text proves that the second triage tried the mark again and didn't just
  // repeat its first answer. The task ID must stay the same.
  captures_->fail_mark = "disk full";
  auto again = ok_value(call("capture_triage", "{\"id\":\"note-1\"}"));
  EXPECT_EQ(member_of(member_of(again, "result"), "task_id").as_string(), id);
  EXPECT_EQ(member_of(member_of(again, "result"), "message").as_string(), "disk full");
  EXPECT_EQ(lines_with("only once"), 1);

  // With the mark working, the same call finishes the triage: same ID, no message, still one line.
  // The three triages made three mark attempts.
  captures_->fail_mark.reset();
  auto done = ok_value(call("capture_triage", "{\"id\":\"note-1\"}"));
  EXPECT_EQ(json::to_string(member_of(done, "result")), "{\"status\":\"completed\",\"task_id\":\"" + id + "\"}");
  EXPECT_EQ(lines_with("only once"), 1);
  EXPECT_EQ(captures_->mark_calls, 3);
  EXPECT_EQ(captures_->find("note-1")->triaged, "已分拣");
}

TEST_F(CaptureHarness, RetainedCaptureWhoseTaskWasRemovedIsAddedAgain) {
  route_captures();
  open_project();
  ASSERT_TRUE(call("capture_append", "{\"text\":\"second try\"}").ok);
  captures_->fail_mark = "database is locked";
  auto first = ok_value(call("capture_triage", "{\"id\":\"note-1\"}"));
  const std::string id = member_of(member_of(first, "result"), "task_id").as_string();
  write_text(task_file(), kCaptureBoard);  // the user deleted the task meanwhile
  captures_->fail_mark.reset();
  auto again = ok_value(call("capture_triage", "{\"id\":\"note-1\"}"));
  EXPECT_EQ(member_of(member_of(again, "result"), "status").as_string(), "completed");
  // The ID kept by the first triage no longer names a task on the board, so the capture gets a new
  // task under a new ID instead of an answer that points nowhere.
  EXPECT_NE(member_of(member_of(again, "result"), "task_id").as_string(), id);
  EXPECT_EQ(lines_with("second try"), 1);
}

TEST_F(CaptureHarness, TriageWhoseListFailsAfterwardsIsStillCompleted) {
  route_captures();
  open_project();
  ASSERT_TRUE(call("capture_append", "{\"text\":\"listed later\"}").ok);
  captures_->fail_list = "database is locked";
  auto v = ok_value(call("capture_triage", "{\"id\":\"note-1\"}"));
  EXPECT_EQ(member_of(member_of(v, "result"), "status").as_string(), "completed");
  // The list has its own status beside the result. The task and the mark are stored by then, so
  // failing the whole command would invite a needless second triage.
  EXPECT_EQ(json::to_string(member_of(v, "captures")), "{\"status\":\"unavailable\",\"message\":\"database is locked\"}");
  EXPECT_EQ(member_of(member_of(v, "snapshot"), "status").as_string(), "available");
}

TEST_F(CaptureHarness, MigratingWithoutAnInboxAnswersZeroEveryTime) {
  route_captures();
  // A missing inbox is not an error, so a caller can ask again at any time and gets zero with an
  // empty path.
  EXPECT_EQ(call("capture_migrate_inbox").value, "{\"migrated\":0,\"archived_to\":\"\"}");
  EXPECT_EQ(call("capture_migrate_inbox").value, "{\"migrated\":0,\"archived_to\":\"\"}");
  captures_->has_inbox = true;
  EXPECT_EQ(call("capture_migrate_inbox").value,
            "{\"migrated\":1,\"archived_to\":\"/home/u/.mirl/inbox.md.migrated-20261216-070000\"}");
}

}  // namespace
