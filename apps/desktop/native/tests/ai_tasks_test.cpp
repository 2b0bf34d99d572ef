#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ai_tasks.hpp"
#include "mirl/ai_feed.hpp"
#include "mirl/clock.hpp"
#include "mirl/io.hpp"
#include "mirl/project.hpp"
#include "project_service.hpp"
#include "task_file_access.hpp"
#include "support/killed_child.hpp"
#include "support/lock_holder.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace mirl::desktop;
using mirl::ai::AiRecord;
using mirl::desktop::testing::read_text;
using mirl::desktop::testing::ScratchDir;
using mirl::desktop::testing::write_text;

AiRecord session(std::optional<std::string> title, std::optional<std::string> question = std::nullopt) {
  AiRecord r;
  r.source = "claude";
  r.session_id = "s1";
  r.workspace = "/w";
  r.title = std::move(title);
  r.question = std::move(question);
  return r;
}

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(AiTaskText, PicksFoldsAndClips) {
  struct Case {
    std::optional<std::string> title, question;
    std::string want;
  };
  const Case cases[] = {
      {"Fix  the\nlogin <!--t:abc123--> crash", std::nullopt, "Fix the login t:abc123 crash"},
      {"  \t\u3000", "why <!--does--> it\u2028fail?", "why does it fail?"},
      {"", std::nullopt, "会话 s1"},
      {std::nullopt, " \n ", "会话 s1"},
      {repeat("a", 200), std::nullopt, repeat("a", 200)},
      {repeat("a", 201), std::nullopt, repeat("a", 200) + "…"},
      {repeat("修", 300), std::nullopt, repeat("修", 200) + "…"},
      {"  " + repeat("é", 198) + "  x  ", std::nullopt, repeat("é", 198) + " x"},  // 200 once folded
      {"<!-- -->", std::nullopt, ""},
      // Removing one marker must not leave another behind.
      {"a<!<!---->--b", std::nullopt, "ab"},
      {"x <!<!----t:zzzzzz--->> y", std::nullopt, "x t:zzzzzz-> y"},
  };
  for (const auto& c : cases) EXPECT_EQ(ai_task_text(session(c.title, c.question)), c.want) << c.want;
}

TEST(CaptureTaskText, LinesJoinedBySingleSpacesBlankOnesDropped) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"明天 得 **买牛奶**\n\n- [ ] 买面包", "明天 得 **买牛奶** - [ ] 买面包"},
      {"one\r\ntwo\rthree\nfour", "one two three four"},
      {"\n\n  \t\nlead\n \ntrail\n\n", "lead trail"},
      // Spaces inside a line, and at its ends, are the user's.
      {"a  b \n c", "a  b   c"},
      {"single line", "single line"},
      {"\n \n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_task_text(c.text), c.want) << c.text;
}

TEST(AiTaskNote, NamesTheSessionOnOneLine) {
  AiRecord r = session("t");
  EXPECT_EQ(ai_task_note(r), "来自 claude 会话 s1");
  r.open_url = "https://agent.test/s/1";
  EXPECT_EQ(ai_task_note(r), "来自 claude 会话 s1：https://agent.test/s/1");
  // What the hooks write never breaks the line: every control character
  // becomes a space, white space is otherwise kept.
  r.source = "cl\taude\x7f";
  r.session_id = "s1\n- [ ] injected <!--t:zzzzzz-->\r\x01\u0085\u2028\u2029";
  r.open_url = "https://a.test/\u009f x";
  EXPECT_EQ(ai_task_note(r), "来自 cl aude  会话 s1 - [ ] injected t:zzzzzz     ：https://a.test/  x");
}

constexpr std::string_view kAiBoard =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n\n"
    "# Tasks\n\n## Todo\n\n- [ ] first <!--t:aaaaa1-->\n\n## Done\n";

// The session's note is a write of its own: one that would take the file past
// the read limit leaves the file and its restore points as they were.
TEST(AiTaskNoteWrite, ANotePastTheReadLimitWritesNothing) {
  ScratchDir dir;
  const fs::path file = dir / "MIRL.md";
  std::string text = "---\nmirl-spec: 1\n---\n\n## Todo\n\n- [ ] first <!--t:aaaaa1-->\n\n";
  text += std::string(mirl::project::kSourceReadLimit - 5 - text.size() - 1, 'p') + "\n";
  write_text(file, text);
  auto r = write_ai_task_note(file, "aaaaa1", "来自 claude 会话 s1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(mirl::fmt_core_error(r.error()),
            "operation would create an invalid task line: source would exceed 2 MiB read limit");
  EXPECT_EQ(read_text(file), text);
  EXPECT_FALSE(fs::exists(dir / ".mirl"));
}

class AiToTask : public ::testing::Test {
 protected:
  AiToTask() {
    write_text(task_file(), kAiBoard);
    app_.ai_store = mirl::ai::AiFeedStore{dir_ / "ai/sessions.json", 2000ms, std::make_shared<mirl::SystemClock>()};
    mirl::ai::AiFile feed;
    AiRecord r = session("Lock test");
    r.open_url = "https://agent.test/s/1";
    feed.sessions.push_back(r);
    write_text(app_.ai_store->path, mirl::ai::write_ai_feed_json(feed));
    EXPECT_TRUE(open_project_path(app_, dir_ / "proj").has_value());
  }

  fs::path task_file() const { return dir_ / "proj/MIRL.md"; }
  int tasks_named(std::string_view body) const {
    auto file = read_task_file(task_file());
    EXPECT_TRUE(file.has_value());
    int n = 0;
    for (const auto& t : file->tasks) n += t.body == body ? 1 : 0;
    return n;
  }
  std::optional<std::string> linked_task() const {
    auto r = mirl::ai::get_ai_session(*app_.ai_store, "claude", "s1");
    EXPECT_TRUE(r.has_value());
    return r ? r->task_id : std::nullopt;
  }

  ScratchDir dir_;
  AppState app_;
};

// The only new task in the file.
std::string new_task_id(const fs::path& file) {
  auto parsed = read_task_file(file);
  for (const auto& t : parsed->tasks) {
    if (t.id && *t.id != "aaaaa1") return *t.id;
  }
  return {};
}

TEST_F(AiToTask, NoteLockedByAnotherProcessAnswersThePartialError) {
  const fs::path lock = mirl::io::lock_file_path(task_file());
  std::unique_ptr<mirl::testing::ChildLockHolder> other;
  AiToTaskSeams seams;
  seams.after_add = [&] { other = std::make_unique<mirl::testing::ChildLockHolder>(lock); };
  const auto start = std::chrono::steady_clock::now();
  auto r = ai_record_to_task(app_, "claude", "s1", std::nullopt, std::nullopt, std::nullopt, seams);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(other && other->holding());
  other->release();
  ASSERT_FALSE(r.has_value());
  const std::string id = new_task_id(task_file());
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(r.error(), "任务 " + id + " 已创建并关联，但说明写入失败：timed out after 2000ms waiting for advisory lock " +
                           lock.string());
  EXPECT_GE(waited, 2s);
  EXPECT_EQ(tasks_named("Lock test"), 1);
  EXPECT_EQ(linked_task(), id);
  EXPECT_EQ(read_text(task_file()).find("来自"), std::string::npos);
}

TEST_F(AiToTask, FeedLockedAfterTheAddNamesTheNewTask) {
  const fs::path lock = mirl::io::lock_file_path(app_.ai_store->path);
  std::unique_ptr<mirl::testing::ChildLockHolder> other;
  AiToTaskSeams seams;
  seams.after_add = [&] { other = std::make_unique<mirl::testing::ChildLockHolder>(lock); };
  auto r = ai_record_to_task(app_, "claude", "s1", std::nullopt, std::nullopt, std::nullopt, seams);
  ASSERT_TRUE(other && other->holding());
  other->release();
  ASSERT_FALSE(r.has_value());
  const std::string id = new_task_id(task_file());
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(r.error(), "任务 " + id + " 已创建，但关联会话失败：timed out after 2000ms waiting for advisory lock " +
                           lock.string());
  EXPECT_EQ(tasks_named("Lock test"), 1);
  EXPECT_EQ(linked_task(), std::nullopt);
}

// The process killed between the task's write and the session's link: run
// again by a process that remembers nothing of it, the session finds its task,
// links it and notes it, and no second task is added.
TEST_F(AiToTask, KilledAfterTheAddRunAgainAddsNoSecondTask) {
  ASSERT_TRUE(mirl::desktop::testing::run_until_killed([&] {
    AiToTaskSeams seams;
    seams.after_add = [] { ::raise(SIGKILL); };
    (void)ai_record_to_task(app_, "claude", "s1", std::nullopt, std::nullopt, std::nullopt, seams);
  }));
  EXPECT_EQ(tasks_named("Lock test"), 1);
  EXPECT_EQ(linked_task(), std::nullopt);

  auto r = ai_record_to_task(app_, "claude", "s1", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->task_id, new_task_id(task_file()));
  EXPECT_EQ(tasks_named("Lock test"), 1);
  EXPECT_EQ(linked_task(), r->task_id);
  const std::string text = read_text(task_file());
  const auto note = text.find("来自 claude 会话 s1");
  EXPECT_NE(note, std::string::npos) << text;
  EXPECT_EQ(text.find("来自 claude 会话 s1", note + 1), std::string::npos) << text;
}

TEST_F(AiToTask, UnknownSessionAndOtherProjectAddNothing) {
  auto unknown = ai_record_to_task(app_, "claude", "s9", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "ai session not found: claude/s9");
  auto moved = ai_record_to_task(app_, "claude", "s1", std::nullopt, std::nullopt, (dir_ / "other").string());
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), "project changed before this write; reload and retry");
  EXPECT_EQ(read_text(task_file()), kAiBoard);
  EXPECT_EQ(linked_task(), std::nullopt);
}

}  // namespace
