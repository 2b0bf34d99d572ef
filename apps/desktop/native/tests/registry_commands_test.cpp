// The workspace, profile, environment, knowledge and session commands through
// the dispatcher, over a registry in a scratch folder.

#include <algorithm>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "commands/contract_commands.hpp"
#include "commands/routes.hpp"
#include "commands/session_commands.hpp"
#include "lib/states.hpp"
#include "mirl/clock.hpp"
#include "mirl/json.hpp"
#include "mirl/workspace.hpp"
#include "preferences.hpp"
#include "project_service.hpp"
#include "support/command_call.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = mirl::json;
using namespace mirl::desktop;
using namespace mirl::desktop::commands;
using mirl::desktop::testing::Answer;
using mirl::desktop::testing::call_command;
using mirl::desktop::testing::read_text;
using mirl::desktop::testing::ScratchDir;
using mirl::desktop::testing::write_text;

// Expected whole as the answer when the workspace state holds no folder. The text says the
// registry is unavailable because the user's home directory can't be determined.
constexpr std::string_view kUnavailable = "工作空间注册表不可用：无法确定用户主目录";
// A board with one open task, aaaaa1, and an empty Done section at the very end. Both matter: the
// alignment test expects aaaaa1 back as missing, and the watcher test appends a finished task that
// lands under Done simply by following the last line.
constexpr std::string_view kRegistryBoard =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n\n"
    "# Tasks\n\n## Todo\n\n- [ ] first <!--t:aaaaa1-->\n\n## Done\n";

// The result carries its own surrounding quotes, so callers splice it straight after a colon.
// Paths and ids go through here so that backslashes or quotes in them can't break the argument
// text.
std::string jq(std::string_view s) { return json::quoted(s); }

// The reference points into `v`, or into a static placeholder when the key is absent. Keep the
// parsed answer in a local for as long as the reference is used; on a temporary, copy the result
// out within the same expression, as `new_workspace` does.
const json::Value& at(const json::Value& v, std::string_view key) {
  static const json::Value missing;
  const json::Value* found = v.find(key);
  return found ? *found : missing;
}

// Yields -1 when the value can't be read as an integer. No expectation here uses -1, so an
// unreadable number fails its comparison instead of passing as 0.
std::int64_t number(const json::Value& v) {
  auto r = json::read_i64(v);
  return r ? *r : -1;
}

// Fixture that runs commands by name and JSON text against real state objects. Tests check the
// answers and also look behind them, at the preferences file, the event queue and the registry on
// disk.
class RegistryCommands : public ::testing::Test {
 protected:
  // With `with_folder` false the workspace state keeps no registry folder, which is the case
  // `NoRegistryFolder` tests. The preferences file sits inside the scratch folder, so opening a
  // project doesn't write to the real user's settings.
  explicit RegistryCommands(bool with_folder = true) {
    if (with_folder) workspace_->folder = dir_ / "ws";
    app_->preferences_file = dir_ / "home/.mirl/desktop.json";
    states_->manage(StateKind::App, app_);
    states_->manage(StateKind::Workspace, workspace_);
    dispatcher_ = std::make_unique<Dispatcher>(DesktopHandle(states_, events_));
    route_commands(*dispatcher_);
  }
  // Opening a project can start a watcher on a folder inside `dir_`. The handle is dropped here,
  // under the watcher's own mutex, because a destructor body runs before the members go: the queue
  // and the scratch folder still exist at that point.
  ~RegistryCommands() override {
    std::lock_guard lock(app_->task_watcher.mu);
    app_->task_watcher.handle.reset();
  }

  // Gives the raw answer, for tests that compare the exact JSON text or want to look at a failure
  // themselves.
  Answer call(std::string name, std::string_view args = "{}") { return call_command(*dispatcher_, std::move(name), args); }

  // The checks are non-fatal: on a failed call the test records the command and its answer, then
  // carries on with whatever parsed, or a null value. Returned by value, so store it before taking
  // references with `at`.
  json::Value ok(std::string name, std::string_view args = "{}") {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.value;
    auto v = json::parse(a.value);
    EXPECT_TRUE(v.has_value()) << a.value;
    return v ? *v : json::Value();
  }

  // Returns the answer text even if the command unexpectedly succeeded, so the caller's comparison
  // then shows what came back.
  std::string err(std::string name, std::string_view args = "{}") {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name << ": " << a.value;
    return a.value;
  }

  // Goes through the command itself. Calling `register_project` twice in a test therefore makes
  // two workspaces, both named W, told apart only by id.
  std::string new_workspace(std::string_view name = "W") {
    return at(ok("workspace_create", "{\"name\":" + jq(name) + ",\"description\":\"\"}"), "id").as_string();
  }

  // Registers `folder` (created with a task file) in a new workspace.
  std::string register_project(const fs::path& folder) {
    // The board is for later steps, not for registering: another test adds a folder without one.
    // It also counts as a document in knowledge scans.
    write_text(folder / "MIRL.md", kRegistryBoard);
    const auto ws = new_workspace();
    auto added = ok("workspace_add_project",
                    "{\"workspaceId\":" + jq(ws) + ",\"path\":" + jq(folder.string()) + "}");
    return at(at(added, "project"), "id").as_string();
  }

  // `more` is pasted in before the closing brace and must begin with a comma: id "a" with
  // `,"goal":"g"` gives `{"projectId":"a","goal":"g"}`.
  static std::string id_args(std::string_view id, std::string_view more = "") {
    return "{\"projectId\":" + jq(id) + std::string(more) + "}";
  }

  // Reads the registry through the library, from the same folder the constructor set, so it checks
  // what was stored and not what a command reported. An empty result without a recorded failure
  // means the project has no opening time.
  std::optional<std::int64_t> last_opened(const std::string& id) {
    auto all = mirl::workspace::list_registered_projects(dir_ / "ws");
    EXPECT_TRUE(all.has_value());
    for (const auto& p : *all) {
      if (p.id == id) return p.last_opened_at;
    }
    ADD_FAILURE() << "no project " << id;
    return std::nullopt;
  }

  // Members are destroyed in reverse order, so `dir_` comes first to outlive the dispatcher, queue
  // and states that work on files inside it.
  ScratchDir dir_;
  std::shared_ptr<AppState> app_ = std::make_shared<AppState>();
  std::shared_ptr<WorkspaceState> workspace_ = std::make_shared<WorkspaceState>();
  std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
  std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>();
  std::unique_ptr<Dispatcher> dispatcher_;
};

class NoRegistryFolder : public RegistryCommands {
 protected:
  NoRegistryFolder() : RegistryCommands(false) {}
};

// A complete profile in object form. `description` must stay the first field, since a test cuts it
// out by position, and `updated_at` is a low 5 so that a stamped time is easy to tell from it.
constexpr std::string_view kProfile =
    "{\"description\":\"d\",\"project_type\":\"app\",\"lifecycle_status\":\"active\",\"tech_stack\":[\"c++\"],"
    "\"current_milestone\":\"m\",\"progress_summary\":\"p\",\"blockers\":\"\",\"next_action\":\"n\",\"updated_at\":5}";

TEST_F(NoRegistryFolder, EveryCommandAnswersUnavailableAfterItsArguments) {
  // Each argument set decodes correctly, which leaves the absent folder as the reason for refusal.
  // The ids name nothing and still don't matter, because the folder is checked before they are
  // looked up.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"workspace_list", "{}"},
      {"workspace_create", "{\"name\":\"a\",\"description\":\"\"}"},
      {"workspace_rename", "{\"id\":\"a\",\"name\":\"b\"}"},
      {"workspace_delete", "{\"id\":\"a\"}"},
      {"workspace_add_project", "{\"workspaceId\":\"a\",\"path\":\"/\"}"},
      {"workspace_remove_project", "{\"workspaceId\":\"a\",\"projectId\":\"b\"}"},
      {"workspace_relink_project", "{\"projectId\":\"a\",\"path\":\"/\"}"},
      {"workspace_delete_project", "{\"projectId\":\"a\"}"},
      {"workspace_open_project", "{\"projectId\":\"a\"}"},
      {"project_profile_get", "{\"projectId\":\"a\"}"},
      {"project_profile_set", "{\"projectId\":\"a\",\"profile\":" + std::string(kProfile) + "}"},
      {"environment_get", "{\"projectId\":\"a\"}"},
      {"environment_scan", "{\"projectId\":\"a\"}"},
      {"environment_set_declared", "{\"projectId\":\"a\",\"declaredJson\":\"{}\"}"},
      {"knowledge_scan", "{\"projectId\":\"a\"}"},
      {"knowledge_list", "{\"projectId\":\"a\"}"},
      {"knowledge_search", "{\"projectId\":\"a\",\"query\":\"x\"}"},
      {"knowledge_read", "{\"documentId\":\"a\"}"},
      {"knowledge_confirm", "{\"documentId\":\"a\",\"logicalType\":\"brief\"}"},
      {"overview_summary", "{}"},
      {"session_begin", "{\"projectId\":\"a\",\"goal\":\"g\"}"},
      {"session_list", "{\"projectId\":\"a\"}"},
      {"session_interrupt", "{\"projectId\":\"a\"}"},
      {"session_finish", "{\"projectId\":\"a\",\"input\":[[],[],[],[],[],\"\"]}"},
      {"session_resume", "{\"projectId\":\"a\"}"},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(err(name, args), kUnavailable) << name;

  // From here the arguments are malformed too, and the argument error wins over the unavailable
  // registry. Decoding therefore has to stay ahead of the folder check.
  EXPECT_EQ(err("session_list"), "invalid args `projectId` for command `session_list`: command session_list missing required key projectId");
  EXPECT_EQ(err("workspace_open_project"),
            "invalid args `projectId` for command `workspace_open_project`: command workspace_open_project missing required key projectId");
  // Structs may be sent as arrays in field order. Session input has seven fields, but the last may
  // be left out: six entries got past decoding in the table above, while five stop here and eight
  // are too many.
  EXPECT_EQ(err("session_finish", "{\"projectId\":\"a\",\"input\":[[],[],[],[],[]]}"),
            "invalid args `input` for command `session_finish`: invalid length 5, expected struct "
            "SessionFinishInput with 7 elements");
  EXPECT_EQ(err("session_finish", "{\"projectId\":\"a\",\"input\":[[],[],[],[],[],\"\",[],1]}"),
            "invalid args `input` for command `session_finish`: invalid length 8, expected fewer elements in array");
  std::string no_description(kProfile);
  // Starts at 1 to keep the opening brace and takes the trailing comma along, so the remainder is
  // still valid JSON beginning with `project_type`.
  no_description.erase(1, std::string_view("\"description\":\"d\",").size());
  EXPECT_EQ(err("project_profile_set", "{\"projectId\":\"a\",\"profile\":" + no_description + "}"),
            "invalid args `profile` for command `project_profile_set`: missing field `description`");
  // Unlike session input, a profile has no optional tail: eight of nine entries are refused,
  // although only `updated_at` is absent.
  EXPECT_EQ(err("project_profile_set", "{\"projectId\":\"a\",\"profile\":[\"d\",\"t\",\"s\",[],\"m\",\"p\",\"b\",\"n\"]}"),
            "invalid args `profile` for command `project_profile_set`: invalid length 8, expected struct "
            "ProjectProfile with 9 elements");
}

TEST_F(RegistryCommands, WorkspacesAndRegisteredProjects) {
  EXPECT_EQ(call("workspace_list").value, "[]");
  auto created = ok("workspace_create", "{\"name\":\"  A  \",\"description\":\"x\"}");
  EXPECT_EQ(at(created, "name").as_string(), "A");
  const std::string a = at(created, "id").as_string();
  EXPECT_EQ(err("workspace_create", "{\"name\":\" \",\"description\":\"\"}"), "工作空间注册表无效: 工作空间名称不能为空");

  fs::create_directories(dir_ / "p");
  // The same folder is given first as a path relative to the working directory, then as an
  // absolute one with a trailing slash. Both must resolve to one canonical root, so the second
  // call finds the existing project instead of creating another.
  const auto relative = fs::relative(dir_ / "p", fs::current_path());
  auto first = ok("workspace_add_project", "{\"workspaceId\":" + jq(a) + ",\"path\":" + jq(relative.string()) + "}");
  auto again = ok("workspace_add_project",
                  "{\"workspaceId\":" + jq(a) + ",\"path\":" + jq((dir_ / "p").string() + "/") + "}");
  const std::string id = at(at(first, "project"), "id").as_string();
  EXPECT_TRUE(at(first, "created").as_bool());
  EXPECT_FALSE(at(again, "created").as_bool());
  EXPECT_EQ(at(at(again, "project"), "id").as_string(), id);
  EXPECT_EQ(at(at(first, "project"), "root_path").as_string(), fs::canonical(dir_ / "p").string());
  auto listed = ok("workspace_list");
  ASSERT_EQ(listed.as_array().size(), 1u);
  // Adding the folder twice must not list it twice in its workspace.
  EXPECT_EQ(at(listed.as_array()[0], "projects").as_array().size(), 1u);

  // A project is shared between workspaces, not copied. Adding its folder to B reports `created`
  // false and appends B after A in `workspace_ids`.
  const std::string b = new_workspace("B");
  auto second = ok("workspace_add_project", "{\"workspaceId\":" + jq(b) + ",\"path\":" + jq((dir_ / "p").string()) + "}");
  EXPECT_FALSE(at(second, "created").as_bool());
  const auto& ids = at(at(second, "project"), "workspace_ids").as_array();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].as_string(), a);
  EXPECT_EQ(ids[1].as_string(), b);

  // After these two calls the project belongs to no workspace but stays registered, which is why
  // `workspace_delete_project` further down still succeeds once.
  EXPECT_EQ(call("workspace_delete", "{\"id\":" + jq(a) + "}").value, "null");
  EXPECT_EQ(call("workspace_remove_project", "{\"workspaceId\":" + jq(b) + ",\"projectId\":" + jq(id) + "}").value,
            "null");
  EXPECT_EQ(ok("workspace_list").as_array().size(), 1u);
  EXPECT_EQ(err("workspace_rename", "{\"id\":" + jq(a) + ",\"name\":\"C\"}"), "工作空间不存在: " + a);

  write_text(dir_ / "file", "x");
  const auto file = fs::canonical(dir_ / "file").string();
  // The target exists but is a plain file. The message carries the canonical path, so the expected
  // text is built from that.
  EXPECT_EQ(err("workspace_relink_project", id_args(id, ",\"path\":" + jq(file))),
            "工作空间注册表无效: " + file + " 不是目录");
  EXPECT_EQ(call("workspace_delete_project", id_args(id)).value, "null");
  // The second delete shows that the first one removed the registration; a repeat is an error, not
  // a silent success.
  EXPECT_EQ(err("workspace_delete_project", id_args(id)), "注册项目不存在: " + id);
}

TEST_F(RegistryCommands, OpenProjectMakesItCurrentAndRecordsTheTime) {
  const auto id = register_project(dir_ / "p");
  auto snap = ok("workspace_open_project", id_args(id));
  EXPECT_EQ(at(snap, "project_path").as_string(), fs::canonical(dir_ / "p").string());
  // Opening leaves three traces: the last project in the preferences file, the opening time in the
  // registry, and the current snapshot in the app state.
  EXPECT_EQ(load_last_project(*app_->preferences_file), fs::canonical(dir_ / "p"));
  EXPECT_TRUE(last_opened(id).has_value());
  EXPECT_TRUE(current_snapshot(*app_).has_value());

  // An outside edit is seen by the watcher the command started.
  write_text(dir_ / "p/MIRL.md", std::string(kRegistryBoard) + "- [x] later <!--t:aaaaa2-->\n");
  // Twenty seconds is an upper limit for slow file notifications. The first event popped must be
  // the change, so a successful open may not leave another event ahead of it.
  auto changed = events_->wait_pop(std::chrono::seconds(20));
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->name, "desktop://snapshot-changed");
}

TEST_F(RegistryCommands, OpenRefusesUnknownAndUnreachableProjects) {
  const auto id = register_project(dir_ / "p");
  // Taken while the folder exists, because `fs::canonical` fails on a path that is gone.
  const auto root = fs::canonical(dir_ / "p").string();
  const auto other = register_project(dir_ / "q");
  // Opening q first gives the refusal something to damage: q must remain the current project and
  // the preferences must stay byte for byte the same.
  ASSERT_TRUE(ok("workspace_open_project", id_args(other)).is_object());
  const std::string prefs = read_text(*app_->preferences_file);
  const auto before = last_opened(id);

  fs::remove_all(dir_ / "p");
  // An unreachable folder is reported before anything is recorded. Project p had not been opened,
  // so its opening time must still be empty, as captured in `before`.
  EXPECT_EQ(err("workspace_open_project", id_args(id)), "项目目录不可达：" + root + "。请重新关联目录。");
  EXPECT_EQ(read_text(*app_->preferences_file), prefs);
  EXPECT_EQ(last_opened(id), before);
  EXPECT_EQ(current_snapshot(*app_)->project_path, fs::canonical(dir_ / "q").string());

  // Ids are matched by exact case. An id without lowercase letters would come out unchanged and
  // name the real project, hence the guard. The cast to unsigned char is needed because
  // `std::toupper` is undefined for negative values.
  std::string upper = id;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (upper != id) {
    EXPECT_EQ(err("workspace_open_project", id_args(upper)), "注册项目不存在: " + upper);
  }

  write_text(dir_ / "p2/MIRL.md", kRegistryBoard);
  // Relinking keeps the id and the workspace membership and changes only the folder, so the same
  // id opens from p2 afterwards.
  auto relinked = ok("workspace_relink_project", id_args(id, ",\"path\":" + jq((dir_ / "p2").string())));
  EXPECT_EQ(at(relinked, "path_status").as_string(), "reachable");
  EXPECT_EQ(at(relinked, "workspace_ids").as_array().size(), 1u);
  auto snap = ok("workspace_open_project", id_args(id));
  EXPECT_EQ(at(snap, "project_path").as_string(), fs::canonical(dir_ / "p2").string());
}

TEST_F(RegistryCommands, FailingWatcherStillOpensTheRegisteredProject) {
  // The app state holds the watcher's start function, so a stub can stand in for it. It has to be
  // set before the open command, which is what calls it.
  app_->start_task_watcher = [](const DesktopHandle&, watch::WatcherSlot&, std::string_view, watch::SnapshotBuilder,
                                std::vector<fs::path>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("failed to watch: no space"));
  };
  const auto id = register_project(dir_ / "p");
  auto snap = ok("workspace_open_project", id_args(id));
  EXPECT_EQ(at(snap, "project_path").as_string(), fs::canonical(dir_ / "p").string());
  // Taken without waiting: the error event must already be queued when the command returns. The
  // open itself succeeds and records everything as usual; only live updates are lost.
  auto event = events_->try_pop();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->name, "desktop://snapshot-error");
  // The payload is JSON, so a plain message arrives with its quotes.
  EXPECT_EQ(event->payload_json, "\"failed to watch: no space\"");
  EXPECT_EQ(load_last_project(*app_->preferences_file), fs::canonical(dir_ / "p"));
  EXPECT_TRUE(last_opened(id).has_value());
}

TEST_F(RegistryCommands, ProfileAndEnvironment) {
  const auto id = register_project(dir_ / "p");
  // A project without a stored profile answers with empty fields and time 0 instead of an error.
  auto empty = ok("project_profile_get", id_args(id));
  EXPECT_EQ(at(empty, "description").as_string(), "");
  EXPECT_TRUE(at(empty, "tech_stack").as_array().empty());
  EXPECT_EQ(number(at(empty, "updated_at")), 0);

  auto set = ok("project_profile_set",
                id_args(id, ",\"profile\":[\"d\",\"app\",\"active\",[\"c++\"],\"m\",\"p\",\"\",\"n\",5]"));
  EXPECT_EQ(at(set, "description").as_string(), "d");
  // The caller's `updated_at` of 5 is replaced by a later time set while saving.
  EXPECT_GT(number(at(set, "updated_at")), 5);
  auto replaced = call("project_profile_set", id_args(id, ",\"profile\":" + std::string(kProfile)));
  ASSERT_TRUE(replaced.ok) << replaced.value;
  // Compared as raw text, so reading back must give exactly what the set command answered,
  // including field order and the stamped time.
  EXPECT_EQ(call("project_profile_get", id_args(id)).value, replaced.value);

  EXPECT_EQ(call("environment_get", id_args(id)).value,
            "{\"declared_json\":\"{}\",\"observed\":null,\"scanned_at\":null,\"confirmed_at\":null,\"status\":\"unscanned\"}");
  // `declaredJson` is a string that holds JSON, not nested JSON. An array is accepted here, so
  // valid syntax is enough; it needn't be an object.
  auto declared = ok("environment_set_declared", id_args(id, ",\"declaredJson\":\"[]\""));
  EXPECT_EQ(at(declared, "status").as_string(), "confirmed");
  // Each entry includes its JSON quotes: an empty string, and a valid object followed by stray
  // text. Neither parses as one whole JSON value.
  for (const auto* bad : {"\"\"", "\"{} x\""}) {
    EXPECT_EQ(err("environment_set_declared", id_args(id, std::string(",\"declaredJson\":") + bad)),
              "工作空间注册表无效: 声明环境必须是合法 JSON");
    // The project is unknown too, yet the JSON error comes back, so the declared text is checked
    // before the project lookup.
    EXPECT_EQ(err("environment_set_declared", id_args("nope", std::string(",\"declaredJson\":") + bad)),
              "工作空间注册表无效: 声明环境必须是合法 JSON");
  }
  write_text(dir_ / "p/package.json", "{\"scripts\":{\"test\":\"x\"}}");
  auto scanned = ok("environment_scan", id_args(id));
  // A scan moves the status from confirmed to scanned but leaves the declared text as it was.
  EXPECT_EQ(at(scanned, "status").as_string(), "scanned");
  EXPECT_EQ(at(scanned, "declared_json").as_string(), "[]");
  EXPECT_TRUE(at(scanned, "observed").is_object());
  EXPECT_EQ(err("environment_scan", id_args("nope")), "注册项目不存在: nope");
}

TEST_F(RegistryCommands, KnowledgeScanAndList) {
  const auto id = register_project(dir_ / "p");
  write_text(dir_ / "p/README.md", "# Readme\n\nhello\n");
  write_text(dir_ / "p/docs/zz.md", "# Gone\n");
  auto first = ok("knowledge_scan", id_args(id));
  // Three documents: README.md, docs/zz.md and the board MIRL.md written at registration.
  EXPECT_EQ(number(at(first, "scanned")), 3);
  auto second = ok("knowledge_scan", id_args(id));
  // With no file touched in between, the second scan has nothing to index and counts all three as
  // unchanged.
  EXPECT_EQ(number(at(second, "indexed")), 0);
  EXPECT_EQ(number(at(second, "unchanged")), 3);

  fs::remove(dir_ / "p/docs/zz.md");
  ok("knowledge_scan", id_args(id));
  auto listed = ok("knowledge_list", id_args(id));
  // A deleted file keeps its entry, marked as a tombstone, so the list still has three items after
  // the scan that noticed the loss.
  ASSERT_EQ(listed.as_array().size(), 3u);
  const auto& last = listed.as_array().back();
  EXPECT_EQ(at(last, "relative_path").as_string(), "docs/zz.md");
  EXPECT_TRUE(at(last, "tombstone").as_bool());
  EXPECT_FALSE(at(listed.as_array()[0], "tombstone").as_bool());
  EXPECT_EQ(err("knowledge_list", id_args("nope")), "注册项目不存在: nope");
}

// Fixes the time for session commands, since ids and finish times come from the clock. The new
// dispatcher shares the base fixture's states and queue, so all its helpers keep working.
class SessionCommands : public RegistryCommands {
 protected:
  SessionCommands() {
    dispatcher_ = std::make_unique<Dispatcher>(DesktopHandle(states_, events_));
    route_commands(*dispatcher_);
    // Routed again over a clock the test sets, in place of the system one.
    route_session_commands(*dispatcher_, clock_);
  }
  // The instant falls on 4 March 2026 in UTC, in line with the local date beside it.
  std::shared_ptr<mirl::FakeClock> clock_ = std::make_shared<mirl::FakeClock>(
      mirl::LocalDate{std::chrono::year{2026}, std::chrono::month{3}, std::chrono::day{4}},
      mirl::UtcTime{std::chrono::milliseconds{1'772'600'000'000}});
};

TEST_F(SessionCommands, BeginListInterruptResume) {
  const auto id = register_project(dir_ / "p");
  auto none = ok("session_resume", id_args(id));
  EXPECT_TRUE(at(none, "latest").is_null());
  // With no sessions, resume still succeeds: `latest` is null and the summary is a fixed
  // placeholder sentence.
  EXPECT_EQ(at(none, "summary_markdown").as_string(), "（项目还没有会话记录）");
  EXPECT_EQ(call("session_list", id_args(id)).value, "[]");

  EXPECT_EQ(err("session_begin", id_args(id, ",\"goal\":\"  \"")), "工作空间注册表无效: 会话目标不能为空");
  auto begun = ok("session_begin", id_args(id, ",\"goal\":\" ship it \""));
  // The id is "s-" followed by the clock's milliseconds, here the fixture's starting time.
  EXPECT_EQ(at(begun, "id").as_string(), "s-1772600000000");
  EXPECT_EQ(at(begun, "goal").as_string(), "ship it");
  EXPECT_EQ(at(begun, "status").as_string(), "active");
  // A project has at most one active session; it must be finished or interrupted before the next
  // can begin.
  EXPECT_EQ(err("session_begin", id_args(id, ",\"goal\":\"more\"")),
            "工作空间注册表无效: 已有进行中的会话；先完成或中断它再开始新会话");
  auto resume = ok("session_resume", id_args(id));
  // While a session is active, its goal is what counts as outstanding.
  ASSERT_EQ(at(resume, "outstanding").as_array().size(), 1u);
  EXPECT_EQ(at(resume, "outstanding").as_array()[0].as_string(), "ship it");

  // Moves on by five seconds so that `finished_at` can be told from the start time.
  clock_->set_now(mirl::UtcTime{std::chrono::milliseconds{1'772'600'005'000}});
  auto stopped = ok("session_interrupt", id_args(id));
  EXPECT_EQ(at(stopped, "status").as_string(), "interrupted");
  EXPECT_EQ(number(at(stopped, "finished_at")), 1'772'600'005'000);
  EXPECT_EQ(err("session_interrupt", id_args(id)), "工作空间注册表无效: 没有进行中的会话");

  // Ids derive from the time, so another step gives the second session an id of its own.
  clock_->set_now(mirl::UtcTime{std::chrono::milliseconds{1'772'600'009'000}});
  ok("session_begin", id_args(id, ",\"goal\":\"again\""));
  auto listed = ok("session_list", id_args(id));
  ASSERT_EQ(listed.as_array().size(), 2u);
  // The newest session comes first.
  EXPECT_EQ(at(listed.as_array()[0], "goal").as_string(), "again");
  EXPECT_EQ(err("session_list", id_args("nope")), "注册项目不存在: nope");
}

TEST_F(RegistryCommands, KnowledgeSearchReadAndConfirm) {
  const auto id = register_project(dir_ / "p");
  // The word zebra is there for the search. The rest is markup that must not reach the rendered
  // page: a script element, an event handler, javascript links in both HTML and Markdown form,
  // plus an ordinary link that may stay.
  write_text(dir_ / "p/notes.md",
             "# Notes\n\nThe zebra crossing.\n\n<script>alert(1)</script>\n\n<img src=x onerror=alert(1)>\n\n"
             "<a href=\"javascript:alert(1)\" target=\"_blank\">bad</a> [x](javascript:alert(1)) "
             "[ok](https://example.com)\n");
  write_text(dir_ / "p/gone.md", "# Gone\n\nzebra too\n");
  ok("knowledge_scan", id_args(id));

  // A query of only spaces answers an empty list, not an error.
  EXPECT_EQ(call("knowledge_search", id_args(id, ",\"query\":\"   \"")).value, "[]");
  auto hits = ok("knowledge_search", id_args(id, ",\"query\":\"zebra\""));
  ASSERT_EQ(hits.as_array().size(), 2u) << call("knowledge_search", id_args(id, ",\"query\":\"zebra\"")).value;
  std::string notes_id;
  std::string gone_id;
  // Ids are picked by path, so the test doesn't depend on the ranking of the two hits. Each
  // snippet must mark the match with a bracket.
  for (const auto& h : hits.as_array()) {
    const auto& doc = at(h, "document");
    (at(doc, "relative_path").as_string() == "notes.md" ? notes_id : gone_id) = at(doc, "id").as_string();
    EXPECT_NE(at(h, "snippet").as_string().find("【"), std::string::npos);
  }

  auto read = call("knowledge_read", "{\"documentId\":" + jq(notes_id) + "}");
  ASSERT_TRUE(read.ok) << read.value;
  auto content = json::parse(read.value);
  ASSERT_TRUE(content && content->is_object());
  // Collected in the order they appear, so the test fixes the field order too: the document's own
  // fields first, the rendered HTML last.
  std::vector<std::string> keys;
  for (const auto& m : content->members()) keys.push_back(m.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "project_id", "relative_path", "logical_type", "title",
                                             "classification_source", "modified_at", "indexed_at", "tombstone",
                                             "content_html"}));
  const std::string html = at(*content, "content_html").as_string();
  for (const auto* banned : {"<script", "onerror", "javascript:"}) EXPECT_EQ(html.find(banned), std::string::npos) << html;
  EXPECT_NE(html.find("rel=\"noopener noreferrer\""), std::string::npos) << html;

  // Type names are case-sensitive: "Brief" is unknown, while "brief" is accepted below.
  EXPECT_EQ(err("knowledge_confirm", "{\"documentId\":" + jq(notes_id) + ",\"logicalType\":\"Brief\"}"),
            "工作空间注册表无效: 未知文档类型: Brief");
  // With a bad type and an unknown document together, the type error is reported, so the type is
  // checked first.
  EXPECT_EQ(err("knowledge_confirm", "{\"documentId\":\"kdocnone\",\"logicalType\":\"Brief\"}"),
            "工作空间注册表无效: 未知文档类型: Brief");
  EXPECT_EQ(err("knowledge_read", "{\"documentId\":\"kdocnone\"}"), "工作空间注册表无效: 文档不存在: kdocnone");
  auto confirmed = ok("knowledge_confirm", "{\"documentId\":" + jq(notes_id) + ",\"logicalType\":\"brief\"}");
  EXPECT_EQ(at(confirmed, "logical_type").as_string(), "brief");
  EXPECT_EQ(at(confirmed, "classification_source").as_string(), "confirmed");

  fs::remove(dir_ / "p/gone.md");
  // The scan is what turns the missing file into a tombstone, and from then on search leaves it
  // out.
  ok("knowledge_scan", id_args(id));
  auto after = ok("knowledge_search", id_args(id, ",\"query\":\"zebra\""));
  ASSERT_EQ(after.as_array().size(), 1u);
  EXPECT_EQ(at(at(after.as_array()[0], "document"), "id").as_string(), notes_id);
  const auto listed = ok("knowledge_list", id_args(id));
  // By name gone.md would come before notes.md, so its place at the end isn't plain name order.
  EXPECT_TRUE(at(listed.as_array().back(), "tombstone").as_bool());
  auto gone = call("knowledge_read", "{\"documentId\":" + jq(gone_id) + "}");
  EXPECT_FALSE(gone.ok);
  // Only the file name is checked, since the rest of the message isn't fixed here.
  EXPECT_NE(gone.value.find("gone.md"), std::string::npos) << gone.value;
}

TEST_F(SessionCommands, FinishTakesTheSummaryInEitherShape) {
  const auto id = register_project(dir_ / "p");
  // The first input lacks a top-level field; the second lacks one inside a validation entry, so
  // nested entries are checked as strictly.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"{\"decisions\":[],\"validation\":[],\"unresolved\":[],\"next_actions\":[],\"context_for_next\":\"\"}",
       "missing field `completed`"},
      {"{\"completed\":[],\"decisions\":[],\"validation\":[{\"command\":\"c\",\"result\":\"r\"}],"
       "\"unresolved\":[],\"next_actions\":[],\"context_for_next\":\"\"}",
       "missing field `evidence`"},
  };
  for (const auto& [input, message] : refused) {
    EXPECT_EQ(err("session_finish", id_args(id, ",\"input\":" + input)),
              "invalid args `input` for command `session_finish`: " + message);
  }
  // No session has begun yet. Well-formed input gets this far, while the refused inputs above fail
  // in decoding before the session lookup.
  EXPECT_EQ(err("session_finish", id_args(id, ",\"input\":[[],[],[],[],[],\"\"]")),
            "工作空间注册表无效: 没有进行中的会话");

  ok("session_begin", id_args(id, ",\"goal\":\"one\""));
  // Shapes may be mixed: the input is an object, its validation entry an array of command, result
  // and evidence. The unknown key `extra` is ignored, and the omitted `task_ids` comes back empty.
  auto done = ok("session_finish",
                 id_args(id, ",\"input\":{\"completed\":[\"a\"],\"decisions\":[],\"validation\":[[\"make\",\"ok\",\"log\"]],"
                             "\"unresolved\":[],\"next_actions\":[\"next\"],\"context_for_next\":\"c\",\"extra\":1}"));
  EXPECT_EQ(at(done, "status").as_string(), "completed");
  EXPECT_TRUE(at(done, "task_ids").as_array().empty());
  auto resume = ok("session_resume", id_args(id));
  ASSERT_EQ(at(resume, "outstanding").as_array().size(), 1u);
  // Once a session is finished, the outstanding work is its `next_actions`, no longer its goal.
  EXPECT_EQ(at(resume, "outstanding").as_array()[0].as_string(), "next");

  clock_->set_now(mirl::UtcTime{std::chrono::milliseconds{1'772'600'100'000}});
  ok("session_begin", id_args(id, ",\"goal\":\"two\""));
  auto six = ok("session_finish", id_args(id, ",\"input\":[[\"b\"],[],[],[],[],\"\"]"));
  EXPECT_EQ(at(six, "status").as_string(), "completed");
}

TEST_F(RegistryCommands, AlignmentReviewOfAnAgentAnswer) {
  EXPECT_EQ(err("alignment_review", "{\"raw\":\"{}\"}"), "no project is open");
  const auto id = register_project(dir_ / "p");
  ok("workspace_open_project", id_args(id));
  const std::string prompt(alignment_prompt_text());
  const auto from = prompt.find("```json\n");
  // The opening fence is 8 characters long, so the search for the closing one starts behind it.
  // The 4 added below take in the closing fence and its newline.
  const auto to = prompt.find("```\n", from + 8);
  ASSERT_NE(to, std::string::npos);
  const std::string block = prompt.substr(from, to + 4 - from);
  // Feeds the prompt's own example back as an answer, with chatter around it that must be skipped.
  // Its task a1b2c3 isn't on the board and is rejected; the board's aaaaa1 goes unmentioned and is
  // reported missing.
  auto review = ok("alignment_review", "{\"raw\":" + jq("Here you go:\n" + block + "\nThanks.") + "}");
  EXPECT_TRUE(at(review, "accepted").as_array().empty());
  ASSERT_EQ(at(review, "rejected").as_array().size(), 1u);
  EXPECT_EQ(at(at(review, "rejected").as_array()[0], "task_id").as_string(), "a1b2c3");
  ASSERT_EQ(at(review, "missing").as_array().size(), 1u);
  EXPECT_EQ(at(review, "missing").as_array()[0].as_string(), "aaaaa1");
  EXPECT_EQ(err("alignment_review", "{\"raw\":\"nothing here\"}"),
            "invalid alignment response: no JSON object found in the response");
}

TEST_F(SessionCommands, OverviewSummary) {
  EXPECT_EQ(call("overview_summary").value,
            "{\"projects\":[],\"total_projects\":0,\"missing_projects\":0,\"active_sessions\":0,"
            "\"unclassified_documents\":0}");
  const auto id = register_project(dir_ / "p");
  // Copied by value, because the parsed list it comes from is a temporary that ends with this
  // statement.
  const auto ws = ok("workspace_list").as_array()[0];
  EXPECT_EQ(call("workspace_delete", "{\"id\":" + jq(at(ws, "id").as_string()) + "}").value, "null");
  auto quiet = ok("overview_summary");
  // With its only workspace deleted, the project still appears in the overview, which goes by
  // registration and not by membership.
  ASSERT_EQ(at(quiet, "projects").as_array().size(), 1u);
  const auto& p = at(quiet, "projects").as_array()[0];
  // No profile was set, so active is the default here.
  EXPECT_EQ(at(p, "lifecycle_status").as_string(), "active");
  EXPECT_TRUE(at(p, "session_status").is_null());
  EXPECT_TRUE(at(p, "outstanding").as_array().empty());

  ok("session_begin", id_args(id, ",\"goal\":\"ship it\""));
  auto busy = ok("overview_summary");
  EXPECT_EQ(number(at(busy, "active_sessions")), 1);
  // Beginning a session changes three things for the project: the active count, its session
  // status, and the goal as its one outstanding item.
  const auto& q = at(busy, "projects").as_array()[0];
  EXPECT_EQ(at(q, "session_status").as_string(), "active");
  ASSERT_EQ(at(q, "outstanding").as_array().size(), 1u);
  EXPECT_EQ(at(q, "outstanding").as_array()[0].as_string(), "ship it");
}

TEST_F(RegistryCommands, ContractCheckAndAlignmentPrompt) {
  EXPECT_EQ(err("contract_check"), "no project is open");
  // The prompt needs no open project, unlike the contract check above. Asking twice makes sure a
  // repeated call gives the same text.
  for (int i = 0; i < 2; ++i) {
    auto prompt = ok("alignment_prompt");
    ASSERT_TRUE(prompt.is_string());
    const std::string& text = prompt.as_string();
    // Counts bytes, not characters; a Chinese character takes three in UTF-8. Any edit to the
    // prompt means updating this size, and the newline count too if lines change.
    EXPECT_EQ(text.size(), 3344u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 83);
    EXPECT_TRUE(text.starts_with("# 任务：核对 MIRL 与代码现实\n\n")) << text;
    EXPECT_TRUE(text.ends_with("- [ ] 我没有改动任何文件？\n")) << text;
    // The alignment test relies on this id from the prompt's example.
    EXPECT_NE(text.find("\"task_id\": \"a1b2c3\","), std::string::npos);
  }

  const auto id = register_project(dir_ / "p");
  ok("workspace_open_project", id_args(id));
  auto report = ok("contract_check");
  // A project without a contract is a finding inside a successful report, not a failed command:
  // the path is null and a single error names the expected file.
  EXPECT_TRUE(at(report, "contract_path").is_null());
  EXPECT_EQ(at(report, "enforcement").as_string(), "guided");
  const auto& findings = at(report, "findings").as_array();
  ASSERT_EQ(findings.size(), 1u) << call("contract_check").value;
  EXPECT_EQ(at(findings[0], "rule").as_string(), "VPC001");
  EXPECT_EQ(at(findings[0], "severity").as_string(), "error");
  // The core names the file it looked for.
  EXPECT_EQ(at(findings[0], "path").as_string(), ".bresk/project.yaml");
}

}  // namespace
