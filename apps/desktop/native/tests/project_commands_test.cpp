#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "commands/project_commands.hpp"
#include "commands/routes.hpp"
#include "lib/states.hpp"
#include "mirl/json.hpp"
#include "preferences.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = mirl::json;
using namespace mirl::desktop;
using namespace mirl::desktop::commands;
using mirl::desktop::testing::read_text;
using mirl::desktop::testing::ScratchDir;
using mirl::desktop::testing::write_text;

constexpr std::string_view kBoard =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: doing, name: Doing}\n"
    "  - {id: done, name: Done, type: done}\n---\n\n# Tasks\n\n## Todo\n\n- [ ] first <!--t:aaaaa1-->\n"
    "- [ ] second <!--t:aaaaa2-->\n\n## Doing\n\n## Done\n";
constexpr std::string_view kRefusal =
    "该目录已有 MIRL.md：直接选择这个项目即可；要接管现有清单请用 `mirl init --adopt`。";

struct Answer {
  bool ok = false;
  std::string value;  // the result, or the message
};

class ProjectCommands : public ::testing::Test {
 protected:
  ProjectCommands() {
    app_->preferences_file = dir_ / "home/.mirl/desktop.json";
    states_->manage(StateKind::App, app_);
    dispatcher_ = std::make_unique<Dispatcher>(DesktopHandle(states_, events_));
    route_commands(*dispatcher_);
  }
  ~ProjectCommands() override {
    std::lock_guard lock(app_->task_watcher.mu);
    app_->task_watcher.handle.reset();
  }

  Answer call(std::string name, std::string_view args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.has_value()) << args;
    dispatcher_->invoke(Invocation{name, Payload::json(*parsed), Responder(name, [promise](bool ok, std::string v) {
                                     if (!ok) {
                                       auto m = json::parse(v);
                                       if (m && m->is_string()) v = m->as_string();
                                     }
                                     promise->set_value(Answer{ok, std::move(v)});
                                   })});
    return future.get();
  }

  static std::string path_args(std::string_view key, const fs::path& p) {
    std::string out = "{\"";
    out += key;
    out += "\":";
    json::write_string(out, p.string());
    return out + "}";
  }

  ScratchDir dir_;
  std::shared_ptr<AppState> app_ = std::make_shared<AppState>();
  std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
  std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>();
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(ProjectCommands, OpenThenMoveWritesTheTaskFileWithARestorePoint) {
  write_text(dir_ / "p/MIRL.md", kBoard);
  auto opened = call("open_project", path_args("path", dir_ / "p"));
  ASSERT_TRUE(opened.ok) << opened.value;
  const auto real = fs::canonical(dir_ / "p");
  EXPECT_NE(opened.value.find("\"project_path\":" + [&] { std::string s; json::write_string(s, real.string()); return s; }()),
            std::string::npos);
  EXPECT_EQ(load_last_project(*app_->preferences_file), real);

  auto moved = call("mutate", R"({"intent":{"type":"move_task","id":"aaaaa1","column":"doing","target":{"type":"column_end"}}})");
  ASSERT_TRUE(moved.ok) << moved.value;
  const std::string text = read_text(dir_ / "p/MIRL.md");
  EXPECT_NE(text.find("## Doing\n- [ ] first <!--t:aaaaa1-->"), std::string::npos) << text;
  EXPECT_EQ(read_text(dir_ / "p/.mirl/history/v000001.snap"), kBoard);
  EXPECT_NE(read_text(dir_ / "p/.mirl/history/index.jsonl").find("\"op\":\"board-move\""), std::string::npos);
}

TEST_F(ProjectCommands, WritesRefusedWhenTheProjectIsNotTheExpectedOne) {
  EXPECT_EQ(call("mutate", R"({"intent":{"type":"set_body","id":"aaaaa1","body":"x"}})").value, "no project is open");
  EXPECT_EQ(call("project_mutate", R"({"intent":{"type":"set_body","id":"aaaaa1","body":"x"},"projectPath":"/nowhere"})").value,
            "project changed before this write; reload and retry");
  write_text(dir_ / "p/MIRL.md", kBoard);
  ASSERT_TRUE(call("open_project", path_args("path", dir_ / "p")).ok);
  struct stat before {};
  ASSERT_EQ(::stat((dir_ / "p/MIRL.md").c_str(), &before), 0);
  auto other = call("project_mutate", R"({"intent":{"type":"set_body","id":"aaaaa1","body":"x"},"projectPath":"/elsewhere/p"})");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.value, "project changed before this write; reload and retry");
  struct stat after {};
  ASSERT_EQ(::stat((dir_ / "p/MIRL.md").c_str(), &after), 0);
  EXPECT_EQ(read_text(dir_ / "p/MIRL.md"), kBoard);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

TEST_F(ProjectCommands, CreateWritesTheTemplateOnlyWhereNothingIsNamedMirlMd) {
  fs::create_directories(dir_ / "new");
  auto created = call("create_mirl_md", path_args("dir", dir_ / "new"));
  ASSERT_TRUE(created.ok) << created.value;
  const std::string bytes = read_text(dir_ / "new/MIRL.md");
  EXPECT_EQ(bytes.size(), 170u);
  EXPECT_EQ(bytes, new_task_file_template());
  EXPECT_TRUE(bytes.starts_with("---\nmirl-spec: 1\n") && bytes.ends_with("## Done\n"));
  EXPECT_EQ(load_last_project(*app_->preferences_file), fs::canonical(dir_ / "new"));
  EXPECT_TRUE(call("snapshot", "{}").ok);

  // A file, a folder and a dangling link all count as existing.
  write_text(dir_ / "file/MIRL.md", "mine\n");
  fs::create_directories(dir_ / "folder/MIRL.md");
  fs::create_directories(dir_ / "link");
  fs::create_symlink(dir_ / "link/target.md", dir_ / "link/MIRL.md");
  for (const char* name : {"file", "folder", "link"}) {
    auto refused = call("create_mirl_md", path_args("dir", dir_ / name));
    EXPECT_FALSE(refused.ok) << name;
    EXPECT_EQ(refused.value, kRefusal) << name;
  }
  EXPECT_EQ(read_text(dir_ / "file/MIRL.md"), "mine\n");
  EXPECT_FALSE(fs::exists(dir_ / "link/target.md"));
  EXPECT_EQ(load_last_project(*app_->preferences_file), fs::canonical(dir_ / "new"));

  auto missing = call("create_mirl_md", path_args("dir", dir_ / "absent"));
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.value.starts_with("MIRL.md 无法创建：")) << missing.value;
  EXPECT_GT(missing.value.size(), std::string_view("MIRL.md 无法创建：").size());
}

TEST_F(ProjectCommands, FailingWatcherStillAnswersAndRemembersTheProject) {
  app_->start_task_watcher = [](const DesktopHandle&, watch::WatcherSlot&, std::string_view, watch::SnapshotBuilder,
                                std::vector<fs::path>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("failed to watch MIRL.md parent directory: no space"));
  };
  write_text(dir_ / "p/MIRL.md", kBoard);
  auto opened = call("open_project", path_args("path", dir_ / "p"));
  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_NE(opened.value.find("\"tasks\":["), std::string::npos);
  auto event = events_->try_pop();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->name, "desktop://snapshot-error");
  EXPECT_EQ(event->payload_json, "\"failed to watch MIRL.md parent directory: no space\"");
  EXPECT_FALSE(events_->try_pop().has_value());
  EXPECT_EQ(load_last_project(*app_->preferences_file), fs::canonical(dir_ / "p"));
}

TEST_F(ProjectCommands, FailedOpenKeepsTheOldProject) {
  write_text(dir_ / "p/MIRL.md", kBoard);
  write_text(dir_ / "q/notes.md", "# just notes\n");
  ASSERT_TRUE(call("open_project", path_args("path", dir_ / "p")).ok);
  EXPECT_FALSE(call("open_project", path_args("path", dir_ / "q/notes.md")).ok);
  auto missing = call("open_project", path_args("path", dir_ / "gone"));
  EXPECT_TRUE(missing.value.starts_with("I/O error for " + (dir_ / "gone").string() + ": ")) << missing.value;
  auto snap = call("snapshot", "{}");
  ASSERT_TRUE(snap.ok);
  std::string want;
  json::write_string(want, fs::canonical(dir_ / "p").string());
  EXPECT_NE(snap.value.find("\"project_path\":" + want), std::string::npos);
  EXPECT_EQ(load_last_project(*app_->preferences_file), fs::canonical(dir_ / "p"));
}

}  // namespace

namespace {

TEST_F(ProjectCommands, AdoptThenColumnSetUpWithTheExpectedProject) {
  write_text(dir_ / "p/MIRL.md", kBoard);
  write_text(dir_ / "p/docs/plan.md", "---\nmirl-spec: 1\n---\n\n# Plan\n\n- [ ] draft\n- [ ] review\n");
  ASSERT_TRUE(call("open_project", path_args("path", dir_ / "p")).ok);
  std::string project;
  json::write_string(project, fs::canonical(dir_ / "p").string());
  std::string slashed;
  json::write_string(slashed, fs::canonical(dir_ / "p").string() + "/");

  auto preview = call("preview_adopt", R"({"sourcePath":"docs/plan.md"})");
  ASSERT_TRUE(preview.ok) << preview.value;
  auto parsed = json::parse(preview.value);
  ASSERT_TRUE(parsed.has_value());
  const json::Value* hash = parsed->find("base_hash");
  ASSERT_TRUE(hash && hash->is_string());
  std::string base;
  json::write_string(base, hash->as_string());

  auto applied = call("apply_adopt", R"({"sourcePath":"docs/plan.md","baseHash":)" + base + R"(,"projectPath":)" + slashed + "}");
  ASSERT_TRUE(applied.ok) << applied.value;
  EXPECT_NE(applied.value.find(R"({"path":"docs/plan.md","status":"managed","writable":true)"), std::string::npos)
      << applied.value;
  EXPECT_NE(read_text(dir_ / "p/docs/.mirl/history/index.jsonl").find("\"op\":\"adopt\""), std::string::npos);
  auto again = call("apply_adopt", R"({"sourcePath":"docs/plan.md","baseHash":)" + base + "}");
  EXPECT_EQ(again.value, "operation would create an invalid task line: only an unmanaged valid source can be adopted");

  EXPECT_EQ(call("column_setup_options", R"({"sourcePath":"MIRL.md","expectedProjectPath":)" + slashed + "}").value,
            "project changed before column setup; review the current source again");
  auto options = call("column_setup_options", R"({"sourcePath":"MIRL.md","expectedProjectPath":)" + project + "}");
  EXPECT_TRUE(options.ok && options.value.starts_with(R"({"source_path":"MIRL.md","base_hash":")")) << options.value;
  auto columns = call("preview_columns",
                      R"({"sourcePath":"docs/plan.md","selection":{"mode":"defaults"},"expectedProjectPath":)" + project + "}");
  ASSERT_TRUE(columns.ok) << columns.value;
  EXPECT_NE(columns.value.find(R"("selection":{"mode":"defaults"},"columns":[)"), std::string::npos) << columns.value;
  const auto proposed = columns.value.find("\"proposed\":");
  const auto diff = columns.value.find("\"diff\":");
  EXPECT_TRUE(proposed != std::string::npos && diff != std::string::npos && proposed < diff) << columns.value;
}

}  // namespace
