/*
 * Runs the project commands inside the test process: the fixture wires an AppState, an event queue
 * and a Dispatcher together, and each test sends a command name with JSON arguments through call()
 * and inspects the answer. Effects are then checked where they land: in the task file, its history
 * folder, desktop.json, the event queue and the core behind app_->backend. Order matters within a
 * test, since open_project sets the project that the later commands act on. Tests that need a
 * failing watcher or another clock swap it into app_ before the project is opened.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "commands/project_commands.hpp"
#include "commands/routes.hpp"
#include "lib/setup_hook.hpp"
#include "lib/states.hpp"
#include "mirl/clock.hpp"
#include "mirl/desktop.hpp"
#include "mirl/json.hpp"
#include "mirl/loading.hpp"
#include "mirl/text_hash.hpp"
#include "preferences.hpp"
#include "support/command_call.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = mirl::json;
using namespace mirl::desktop;
using namespace mirl::desktop::commands;
using mirl::desktop::testing::read_text;
using mirl::desktop::testing::ScratchDir;
using mirl::desktop::testing::write_text;

constexpr std::string_view kProjectBoard =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: doing, name: Doing}\n"
    "  - {id: done, name: Done, type: done}\n---\n\n# Tasks\n\n## Todo\n\n- [ ] first <!--t:aaaaa1-->\n"
    "- [ ] second <!--t:aaaaa2-->\n\n## Doing\n\n## Done\n";
constexpr std::string_view kRefusal =
    "该目录已有 MIRL.md：直接选择这个项目即可；要接管现有清单请用 `mirl init --adopt`。";

using mirl::desktop::testing::Answer;
using mirl::desktop::testing::call_command;

// Builds the state anew for each test. The parts are shared pointers, so a test can replace a
// member of app_, such as the watcher's starter or the backend, and the dispatcher sees the change
// through the registry.
class ProjectCommands : public ::testing::Test {
 protected:
  ProjectCommands() {
    // Keeps the remembered project inside the scratch folder, away from the real home folder of
    // whoever runs the tests.
    app_->preferences_file = dir_ / "home/.mirl/desktop.json";
    // The state is registered before the dispatcher gets its handle, so a routed command finds it
    // from the first call on.
    states_->manage(StateKind::App, app_);
    dispatcher_ = std::make_unique<Dispatcher>(DesktopHandle(states_, events_));
    route_commands(*dispatcher_);
  }
  // Drops the watcher's handle under its lock while every member is still alive. After this body
  // the members are destroyed in reverse order, dispatcher_ first and dir_ last, so no watcher is
  // left on a folder that is being removed.
  ~ProjectCommands() override {
    std::lock_guard lock(app_->task_watcher.mu);
    app_->task_watcher.handle.reset();
  }

  Answer call(std::string name, std::string_view args) { return call_command(*dispatcher_, std::move(name), args); }

  // Makes an object with a single path argument, such as {"path":"/tmp/p"}. The key is copied as
  // it stands, the path is escaped.
  static std::string path_args(std::string_view key, const fs::path& p) {
    std::string out = "{\"";
    out += key;
    out += "\":";
    json::write_string(out, p.string());
    return out + "}";
  }

  // Declared first and so destroyed last, after everything that may still refer to files in it.
  ScratchDir dir_;
  std::shared_ptr<AppState> app_ = std::make_shared<AppState>();
  std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
  std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>();
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Follows one edit through all its traces: the answer, the remembered project, the task file, the
// saved earlier text and the journal line.
TEST_F(ProjectCommands, OpenThenMoveWritesTheTaskFileWithARestorePoint) {
  write_text(dir_ / "p/MIRL.md", kProjectBoard);
  auto opened = call("open_project", path_args("path", dir_ / "p"));
  ASSERT_TRUE(opened.ok) << opened.value;
  // Answers and desktop.json hold the resolved path, which can differ from dir_ when the temporary
  // folder is reached through a link.
  const auto real = fs::canonical(dir_ / "p");
  EXPECT_NE(opened.value.find("\"project_path\":" + [&] { std::string s; json::write_string(s, real.string()); return s; }()),
            std::string::npos);
  EXPECT_EQ(load_last_project(*app_->preferences_file), real);

  auto moved = call("mutate", R"({"intent":{"type":"move_task","id":"aaaaa1","column":"doing","target":{"type":"column_end"}}})");
  ASSERT_TRUE(moved.ok) << moved.value;
  const std::string text = read_text(dir_ / "p/MIRL.md");
  // The task now stands directly under its new heading; the empty line that followed the heading
  // in the original is not kept above it.
  EXPECT_NE(text.find("## Doing\n- [ ] first <!--t:aaaaa1-->"), std::string::npos) << text;
  // The restore point holds the text from before the move, not the result of it.
  EXPECT_EQ(read_text(dir_ / "p/.mirl/history/v000001.snap"), kProjectBoard);
  EXPECT_NE(read_text(dir_ / "p/.mirl/history/index.jsonl").find("\"op\":\"board-move\""), std::string::npos);
}

TEST_F(ProjectCommands, WritesRefusedWhenTheProjectIsNotTheExpectedOne) {
  // The same edit is refused with two messages while no project is open: mutate says so, whereas
  // project_mutate compares the expected path first and reports a changed project.
  EXPECT_EQ(call("mutate", R"({"intent":{"type":"set_body","id":"aaaaa1","body":"x"}})").value, "no project is open");
  EXPECT_EQ(call("project_mutate", R"({"intent":{"type":"set_body","id":"aaaaa1","body":"x"},"projectPath":"/nowhere"})").value,
            "project changed before this write; reload and retry");
  write_text(dir_ / "p/MIRL.md", kProjectBoard);
  ASSERT_TRUE(call("open_project", path_args("path", dir_ / "p")).ok);
  // The file time is taken along with the text, because a write of identical bytes would leave the
  // text equal and still be a write.
  struct stat before {};
  ASSERT_EQ(::stat((dir_ / "p/MIRL.md").c_str(), &before), 0);
  auto other = call("project_mutate", R"({"intent":{"type":"set_body","id":"aaaaa1","body":"x"},"projectPath":"/elsewhere/p"})");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.value, "project changed before this write; reload and retry");
  struct stat after {};
  ASSERT_EQ(::stat((dir_ / "p/MIRL.md").c_str(), &after), 0);
  EXPECT_EQ(read_text(dir_ / "p/MIRL.md"), kProjectBoard);
  // Seconds and nanoseconds are both compared, so a rewrite within the same second is noticed too.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

// Covers the whole life of the command: a new file that is opened and remembered at once, three
// refusals that change nothing, and a folder that does not exist.
TEST_F(ProjectCommands, CreateWritesTheTemplateOnlyWhereNothingIsNamedMirlMd) {
  fs::create_directories(dir_ / "new");
  auto created = call("create_mirl_md", path_args("dir", dir_ / "new"));
  ASSERT_TRUE(created.ok) << created.value;
  const std::string bytes = read_text(dir_ / "new/MIRL.md");
  // Pins the template's size as well as its text, since the next line compares with the program's
  // own constant and would follow any change made to it.
  EXPECT_EQ(bytes.size(), 170u);
  EXPECT_EQ(bytes, new_task_file_template());
  EXPECT_TRUE(bytes.starts_with("---\nmirl-spec: 1\n") && bytes.ends_with("## Done\n"));
  EXPECT_EQ(load_last_project(*app_->preferences_file), fs::canonical(dir_ / "new"));
  EXPECT_TRUE(call("snapshot", "{}").ok);

  // A file, a folder and a dangling link all count as existing.
  write_text(dir_ / "file/MIRL.md", "mine\n");
  fs::create_directories(dir_ / "folder/MIRL.md");
  fs::create_directories(dir_ / "link");
  // The link's target does not exist, so a check that follows links would see nothing here and go
  // on to create the file.
  fs::create_symlink(dir_ / "link/target.md", dir_ / "link/MIRL.md");
  for (const char* name : {"file", "folder", "link"}) {
    auto refused = call("create_mirl_md", path_args("dir", dir_ / name));
    EXPECT_FALSE(refused.ok) << name;
    EXPECT_EQ(refused.value, kRefusal) << name;
  }
  EXPECT_EQ(read_text(dir_ / "file/MIRL.md"), "mine\n");
  // A write through the dangling link would have created its target.
  EXPECT_FALSE(fs::exists(dir_ / "link/target.md"));
  // The refused calls leave the earlier project remembered.
  EXPECT_EQ(load_last_project(*app_->preferences_file), fs::canonical(dir_ / "new"));

  auto missing = call("create_mirl_md", path_args("dir", dir_ / "absent"));
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.value.starts_with("MIRL.md 无法创建：")) << missing.value;
  // The message must go on after the fixed prefix, that is, give the system's reason.
  EXPECT_GT(missing.value.size(), std::string_view("MIRL.md 无法创建：").size());
}

TEST_F(ProjectCommands, FailingWatcherStillAnswersAndRemembersTheProject) {
  // Replaces the watcher's starter before the project is opened, so that open_project meets the
  // failure.
  app_->start_task_watcher = [](const DesktopHandle&, watch::WatcherSlot&, std::string_view, watch::SnapshotBuilder,
                                std::vector<fs::path>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("failed to watch MIRL.md parent directory: no space"));
  };
  write_text(dir_ / "p/MIRL.md", kProjectBoard);
  auto opened = call("open_project", path_args("path", dir_ / "p"));
  // A watcher that cannot start does not fail the command: the board is answered, and the failure
  // travels separately as an event.
  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_NE(opened.value.find("\"tasks\":["), std::string::npos);
  auto event = events_->try_pop();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->name, "desktop://snapshot-error");
  // The payload is JSON text, so the message arrives as a quoted string.
  EXPECT_EQ(event->payload_json, "\"failed to watch MIRL.md parent directory: no space\"");
  EXPECT_FALSE(events_->try_pop().has_value());
  EXPECT_EQ(load_last_project(*app_->preferences_file), fs::canonical(dir_ / "p"));
}

// After two failed calls, one for a file that is no task file and one for a missing path, the
// snapshot and desktop.json must both still name the first project.
TEST_F(ProjectCommands, FailedOpenKeepsTheOldProject) {
  write_text(dir_ / "p/MIRL.md", kProjectBoard);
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
  write_text(dir_ / "p/MIRL.md", kProjectBoard);
  // The plan has the front matter of a task file, but its tasks carry no IDs. That makes it
  // unmanaged, the state that adopting requires.
  write_text(dir_ / "p/docs/plan.md", "---\nmirl-spec: 1\n---\n\n# Plan\n\n- [ ] draft\n- [ ] review\n");
  ASSERT_TRUE(call("open_project", path_args("path", dir_ / "p")).ok);
  std::string project;
  json::write_string(project, fs::canonical(dir_ / "p").string());
  std::string slashed;
  // The same project with a trailing slash, used to show which commands accept that spelling.
  json::write_string(slashed, fs::canonical(dir_ / "p").string() + "/");

  auto preview = call("preview_adopt", R"({"sourcePath":"docs/plan.md"})");
  ASSERT_TRUE(preview.ok) << preview.value;
  auto parsed = json::parse(preview.value);
  ASSERT_TRUE(parsed.has_value());
  const json::Value* hash = parsed->find("base_hash");
  ASSERT_TRUE(hash && hash->is_string());
  // The hash is read as plain text and quoted again, ready to be joined into the next request.
  std::string base;
  json::write_string(base, hash->as_string());

  // The path check of apply_adopt lets the trailing slash pass, unlike the one of
  // column_setup_options below.
  auto applied = call("apply_adopt", R"({"sourcePath":"docs/plan.md","baseHash":)" + base + R"(,"projectPath":)" + slashed + "}");
  ASSERT_TRUE(applied.ok) << applied.value;
  EXPECT_NE(applied.value.find(R"({"path":"docs/plan.md","status":"managed","writable":true)"), std::string::npos)
      << applied.value;
  // The history lies beside the adopted file in docs, not in the project's root folder.
  EXPECT_NE(read_text(dir_ / "p/docs/.mirl/history/index.jsonl").find("\"op\":\"adopt\""), std::string::npos);
  // The file has changed since the preview, so its hash is out of date as well. The answer names
  // the managed state, which shows that this check comes before the one on the hash.
  auto again = call("apply_adopt", R"({"sourcePath":"docs/plan.md","baseHash":)" + base + "}");
  EXPECT_EQ(again.value, "operation would create an invalid task line: only an unmanaged valid source can be adopted");

  // Here the expected path has to match as text: with the slash it is refused, without it the next
  // call succeeds.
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
  // The order of the keys is part of the answer: the proposed text comes before the diff.
  EXPECT_TRUE(proposed != std::string::npos && diff != std::string::npos && proposed < diff) << columns.value;
}

}  // namespace

// ---- Board commands end to end: opening, a poisoned backend, loose sources,
// ---- column set-up, and the watcher failing at set-up.

namespace {

std::string json_quoted(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

// A bad answer marks the test as failed and yields an empty value, so the caller goes on without a
// crash at this point. Keep the result in a variable, since pointers from find() refer into it.
json::Value parsed(const Answer& a) {
  auto v = json::parse(a.value);
  EXPECT_TRUE(v.has_value()) << a.value;
  return v ? *std::move(v) : json::Value();
}

// Returns a pointer into `snapshot`, or null if the source is not listed, so the snapshot has to
// outlive the result.
const json::Value* source_named(const json::Value& snapshot, std::string_view path) {
  const json::Value* sources = snapshot.find("sources");
  if (!sources || !sources->is_array()) return nullptr;
  for (const auto& s : sources->as_array()) {
    if (const auto* p = s.find("path"); p && p->is_string() && p->as_string() == path) return &s;
  }
  return nullptr;
}

// Gives the bodies in the order of the board. A snapshot without a task list gives an empty
// result, but each task present must have its source_path and body as text.
std::vector<std::string> task_bodies(const json::Value& snapshot, std::string_view source) {
  std::vector<std::string> out;
  const json::Value* tasks = snapshot.find("tasks");
  if (!tasks || !tasks->is_array()) return out;
  for (const auto& t : tasks->as_array()) {
    if (t.find("source_path")->as_string() == source) out.push_back(t.find("body")->as_string());
  }
  return out;
}

// Opens a folder, a task file and an undecodable file, then four paths that are refused. After
// each refusal both the snapshot and the core's selected source are checked, because a failed open
// must not leave half of the new state behind.
TEST_F(ProjectCommands, OpenProjectAnswersEveryKindOfPath) {
  const auto proj = dir_ / "p";
  write_text(proj / "MIRL.md", kProjectBoard);
  // Differs from MIRL.md only in letter case, so the test needs a file system that tells the two
  // names apart.
  write_text(proj / "Mirl.MD", "\xFF\xFE garbage\n");
  write_text(proj / "notes.md", "# just notes\n");
  // One byte over the limit: 2 MiB is 2 * 1024 * 1024 = 2,097,152 bytes.
  write_text(proj / "big.md", std::string(2'097'153, 'x'));
  fs::create_directory_symlink(proj, dir_ / "link");
  const std::string real = fs::canonical(proj).string();

  // The core's selected source; the board itself names none, as no source
  // was requested.
  auto selected = [&]() -> std::optional<std::string> {
    // The guard is released when the lambda returns, before the next command asks for the same
    // lock.
    auto guard = app_->backend->lock();
    EXPECT_TRUE(guard.has_value());
    return guard ? (*guard)->source : std::nullopt;
  };
  auto folder = parsed(call("open_project", path_args("path", proj)));
  EXPECT_EQ(folder.find("project_path")->as_string(), real);
  EXPECT_TRUE(folder.find("selected_source")->is_null());
  // Opening a folder selects no source, whereas opening the task file inside it below selects
  // MIRL.md, with the same project_path in both answers.
  EXPECT_EQ(selected(), std::nullopt);
  EXPECT_NE(source_named(folder, "MIRL.md"), nullptr);

  auto task_file = parsed(call("open_project", path_args("path", proj / "MIRL.md")));
  EXPECT_EQ(task_file.find("project_path")->as_string(), real);
  EXPECT_EQ(selected(), "MIRL.md");
  EXPECT_EQ(task_bodies(task_file, "MIRL.md"), (std::vector<std::string>{"first", "second"}));

  // Named like a task file, so it opens unread; its board shows the source's error.
  auto garbage = call("open_project", path_args("path", proj / "Mirl.MD"));
  ASSERT_TRUE(garbage.ok) << garbage.value;
  EXPECT_EQ(selected(), "Mirl.MD");
  auto garbage_snap = parsed(garbage);
  const json::Value* odd = source_named(garbage_snap, "Mirl.MD");
  ASSERT_NE(odd, nullptr) << garbage.value;
  // The undecodable file does not fail the open; its source is listed with a status and an error
  // text of its own.
  EXPECT_EQ(odd->find("status")->as_string(), "error");
  EXPECT_EQ(odd->find("error")->as_string(), "file is not valid UTF-8");

  // Goes back to a good project and source, so the checks after each refusal have a known state to
  // compare with.
  ASSERT_TRUE(call("open_project", path_args("path", proj / "MIRL.md")).ok);
  struct Refused {
    fs::path path;
    std::string message;  // a prefix for the I/O error
  } refused[] = {
      {proj / "notes.md", "not a MIRL.md task file: missing frontmatter with mirl-spec: 1"},
      {proj / "big.md", "operation would create an invalid task line: source exceeds 2 MiB read limit"},
      {dir_ / "link", "operation would create an invalid task line: selected project path must not be a symlink"},
      {dir_ / "gone", "I/O error for " + (dir_ / "gone").string() + ": "},
  };
  // The messages are compared by prefix, which matters for the I/O error alone: its ending comes
  // from the system.
  for (const auto& r : refused) {
    auto a = call("open_project", path_args("path", r.path));
    EXPECT_FALSE(a.ok) << r.path;
    EXPECT_TRUE(a.value.starts_with(r.message)) << r.path << ": " << a.value;
    // The project opened before stays current and remembered.
    auto snap = parsed(call("snapshot", "{}"));
    EXPECT_EQ(snap.find("project_path")->as_string(), real) << r.path;
    EXPECT_EQ(selected(), "MIRL.md") << r.path;
  }
  // The prefix check would also accept an empty reason, so this makes sure that some text follows
  // the colon.
  EXPECT_FALSE(call("open_project", path_args("path", dir_ / "gone")).value.ends_with(": "));
  EXPECT_EQ(load_last_project(*app_->preferences_file), fs::canonical(proj));
}

// A project opened as one file: no board names a source unless the caller
// requested one, whichever command answers it.
TEST_F(ProjectCommands, SelectedSourceIsOnlyEverTheRequestedOne) {
  const auto proj = dir_ / "p";
  write_text(proj / "MIRL.md", kProjectBoard);
  // The board plus a third task: a valid rewrite that can be told from the original at the end.
  const std::string rewritten = std::string(kProjectBoard) + "- [ ] third <!--t:aaaaa3-->\n";
  std::string rewrite_args = "{\"proposed\":";
  json::write_string(rewrite_args, rewritten);
  rewrite_args += ",\"baseHash\":";
  // The base hash is computed from the constant, so the rewrite succeeds only if opening the
  // project left the file's bytes alone.
  json::write_string(rewrite_args, mirl::text_hash(kProjectBoard));
  rewrite_args += ",\"op\":\"restore\"}";
  // The steps run in order on one project. The core did select MIRL.md through open_project, yet
  // the answers name a source just for the step that asks for it, and the following steps are back
  // to null: a requested source does not stick.
  const struct {
    std::string name;
    std::string args;
    const char* selected;  // null: the answer's selected_source is null
  } steps[] = {
      {"open_project", path_args("path", proj / "MIRL.md"), nullptr},
      {"snapshot", "{}", nullptr},
      {"apply_rewrite", rewrite_args, nullptr},
      {"snapshot", "{}", nullptr},
      {"project_snapshot", R"({"sourcePath":"MIRL.md"})", "MIRL.md"},
      {"project_snapshot", R"({"sourcePath":null})", nullptr},
      {"snapshot", "{}", nullptr},
  };
  int n = 0;
  for (const auto& step : steps) {
    // The number tells the steps apart in a failure message, since snapshot occurs three times.
    SCOPED_TRACE(std::to_string(n++) + " " + step.name);
    auto a = call(step.name, step.args);
    ASSERT_TRUE(a.ok) << a.value;
    auto snap = parsed(a);
    const json::Value* selected = snap.find("selected_source");
    // The key must be present even when its value is null; a missing key would give a null pointer
    // here.
    ASSERT_NE(selected, nullptr) << a.value;
    if (step.selected) {
      ASSERT_TRUE(selected->is_string()) << a.value;
      EXPECT_EQ(selected->as_string(), step.selected);
    } else {
      EXPECT_TRUE(selected->is_null()) << a.value;
    }
  }
  // The rewrite took effect with exactly the proposed bytes, so the null sources were not the
  // answers of a command that did nothing.
  EXPECT_EQ(read_text(proj / "MIRL.md"), rewritten);
}

// The core asks the clock for today's date while it builds a board, under
// the backend lock; armed, it throws there.
class ThrowingClock final : public mirl::Clock {
 public:
  // Starts disarmed, so a project can be opened first. It is atomic because a test sets it while
  // other threads may be reading the date.
  mutable std::atomic<bool> armed{false};
  std::string_view debug_name() const override { return "ThrowingClock"; }
  mirl::LocalDate today_local_date() const override {
    if (armed.load()) throw std::runtime_error("clock failed under the lock");
    return mirl::SystemClock().today_local_date();
  }
  mirl::UtcTime now_utc() const override { return mirl::SystemClock().now_utc(); }
};

// An exception while the lock is held may leave the core half changed. From then on each command
// that needs the lock has to refuse, and this test goes through them one by one.
TEST_F(ProjectCommands, AThrowUnderTheBackendLockPoisonsEveryLaterTaskFileCommand) {
  auto clock = std::make_shared<ThrowingClock>();
  // Replaces the backend before the first command, as an open project lives inside it. The first
  // argument is the text that later callers get once the lock is poisoned.
  app_->backend = std::make_shared<Guarded<ProjectCore>>(
      std::string(kBackendPoisoned),
      mirl::project::new_desktop_core(mirl::desktop::core_service_new(std::chrono::seconds(2), clock)));
  write_text(dir_ / "p/MIRL.md", kProjectBoard);
  write_text(dir_ / "p/docs/plan.md", "---\nmirl-spec: 1\n---\n\n- [ ] draft\n");
  ASSERT_TRUE(call("open_project", path_args("path", dir_ / "p")).ok);
  const std::string project = json_quoted(fs::canonical(dir_ / "p").string());

  // Armed after the project was opened, so the throw falls into the snapshot and not into the
  // open.
  clock->armed = true;
  auto thrown = call("snapshot", "{}");  // answers, with the throw's text
  EXPECT_FALSE(thrown.ok);
  // The exception does not leave the dispatcher: its text comes back as an ordinary error answer.
  EXPECT_NE(thrown.value.find("clock failed under the lock"), std::string::npos) << thrown.value;
  // With the clock working again, the refusals below can come from nothing but the poisoned lock.
  clock->armed = false;
  EXPECT_TRUE(app_->backend->poisoned());

  // Reads and previews are in the list along with the writes, and open_project too: opening the
  // project again does not clear the poison.
  const std::pair<const char*, std::string> later[] = {
      {"snapshot", "{}"},
      {"project_snapshot", R"({"sourcePath":"MIRL.md","looseSources":["docs/plan.md"]})"},
      {"mutate", R"({"intent":{"type":"set_body","id":"aaaaa1","body":"x"}})"},
      {"project_mutate", R"({"intent":{"type":"set_body","id":"aaaaa1","body":"x"},"projectPath":)" + project + "}"},
      {"open_project", path_args("path", dir_ / "p")},
      {"preview_adopt", R"({"sourcePath":"docs/plan.md"})"},
      {"apply_adopt", R"({"sourcePath":"docs/plan.md","baseHash":"0000000000000000"})"},
      {"column_setup_options", R"({"sourcePath":"MIRL.md","expectedProjectPath":)" + project + "}"},
      {"preview_columns",
       R"({"sourcePath":"MIRL.md","selection":{"mode":"defaults"},"expectedProjectPath":)" + project + "}"},
      {"apply_columns", R"({"sourcePath":"MIRL.md","baseHash":"0000000000000000","selection":{"mode":"defaults"},)"
                        R"("expectedProjectPath":)" + project + "}"},
      {"history_list", "{}"},
      {"apply_rewrite", R"({"proposed":"x","baseHash":"0000000000000000","op":"restore"})"},
  };
  for (const auto& [name, args] : later) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.value, "desktop backend lock is poisoned") << name;
  }
  EXPECT_EQ(read_text(dir_ / "p/MIRL.md"), kProjectBoard);
  // Without a history folder there was no restore point either, so no command got as far as
  // preparing a write.
  EXPECT_FALSE(fs::exists(dir_ / "p/.mirl"));
  // Commands that do not take the backend lock still answer.
  EXPECT_TRUE(call("desktop_status", "{}").ok);
}

// The reply's exact bytes: start-up time first, then the shortcut's state.
TEST_F(ProjectCommands, DesktopStatusAnswersItsKeysInOrder) {
  using State = ShortcutStatus::State;
  // Three states with their exact replies: a start-up time that is not known yet is null, and a
  // message key appears just for the error. 18446744073709551615 is the largest unsigned 64-bit
  // number, which would lose digits if it passed through a double. The quote and the newline in
  // the message come out escaped.
  const struct {
    DesktopStatus status;
    std::string bytes;
  } cases[] = {
      {{std::nullopt, {State::Pending, ""}}, R"({"startup_ms":null,"shortcut_status":{"status":"pending"}})"},
      {{0, {State::Registered, ""}}, R"({"startup_ms":0,"shortcut_status":{"status":"registered"}})"},
      {{18446744073709551615u, {State::Error, "占用 \"x\"\n"}},
       R"({"startup_ms":18446744073709551615,"shortcut_status":{"status":"error","message":"占用 \"x\"\n"}})"},
  };
  for (const auto& c : cases) {
    {
      // The status is set under its mutex, and the block ends before the call, so the command is
      // free to take the mutex itself.
      std::lock_guard lock(app_->startup_status.mu);
      app_->startup_status.status = c.status;
    }
    auto a = call("desktop_status", "{}");
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, c.bytes);
  }
}

// A loose source is a list without IDs that is shown as tasks on request. The same project is read
// without and with that request, and the file must be untouched at the end.
TEST_F(ProjectCommands, ProjectSnapshotReadsALooseSourceWithoutWritingIt) {
  constexpr std::string_view kNotes = "# Notes\n\n- buy milk\n- call bob\n";
  write_text(dir_ / "p/MIRL.md", kProjectBoard);
  write_text(dir_ / "p/notes/mirl.md", kNotes);
  ASSERT_TRUE(call("open_project", path_args("path", dir_ / "p")).ok);

  auto plain = parsed(call("project_snapshot", "{}"));
  const json::Value* notes = source_named(plain, "notes/mirl.md");
  ASSERT_NE(notes, nullptr);
  EXPECT_FALSE(notes->find("loose")->as_bool());
  // Both bullet points are counted as candidates even while they are not shown as tasks.
  EXPECT_EQ(notes->find("loose_candidates")->as_uint(), 2u);
  EXPECT_TRUE(task_bodies(plain, "notes/mirl.md").empty());

  auto loose = call("project_snapshot", R"({"looseSources":["notes/mirl.md"]})");
  ASSERT_TRUE(loose.ok) << loose.value;
  auto loose_snap = parsed(loose);
  // The pointer moves to the new snapshot; the earlier value referred into `plain`.
  notes = source_named(loose_snap, "notes/mirl.md");
  ASSERT_NE(notes, nullptr);
  EXPECT_TRUE(notes->find("loose")->as_bool());
  EXPECT_EQ(notes->find("status")->as_string(), "unmanaged");
  // Loose tasks can be seen but not edited: with no IDs in the file, the source stays unmanaged
  // and is not writable.
  EXPECT_FALSE(notes->find("writable")->as_bool());
  EXPECT_EQ(notes->find("task_count")->as_uint(), 2u);
  EXPECT_EQ(task_bodies(loose_snap, "notes/mirl.md"), (std::vector<std::string>{"buy milk", "call bob"}));
  EXPECT_EQ(task_bodies(loose_snap, "MIRL.md"), (std::vector<std::string>{"first", "second"}));
  // No file changed between the two reads, so the revision has to depend on the chosen view too.
  EXPECT_NE(loose_snap.find("revision")->as_string(), plain.find("revision")->as_string());

  // The loose source alone.
  auto one = parsed(call("project_snapshot", R"({"sourcePath":"notes/mirl.md","looseSources":["notes/mirl.md"]})"));
  EXPECT_EQ(one.find("selected_source")->as_string(), "notes/mirl.md");
  EXPECT_EQ(task_bodies(one, "notes/mirl.md"), (std::vector<std::string>{"buy milk", "call bob"}));
  EXPECT_TRUE(task_bodies(one, "MIRL.md").empty());

  // A file that is not a source of the project is refused.
  write_text(dir_ / "p/notes/other.md", "- not a source\n");
  // Asking for a file loosely does not make it a source: it must already be among those found in
  // the project.
  EXPECT_EQ(call("project_snapshot", R"({"sourcePath":"notes/other.md","looseSources":["notes/other.md"]})").value,
            "operation would create an invalid task line: source is not in the discovered project");
  EXPECT_EQ(read_text(dir_ / "p/notes/mirl.md"), kNotes);
  // Reading left no history folder beside the file.
  EXPECT_FALSE(fs::exists(dir_ / "p/notes/.mirl"));
}

// The write's answer is the board the page shows next: byte for byte the
// snapshot the page would load for the same view right after the write.
TEST_F(ProjectCommands, ProjectMutateAnswersTheBoardOfTheViewItNames) {
  write_text(dir_ / "p/MIRL.md", kProjectBoard);
  // A second source with the same task IDs, so the ID alone does not say which task is meant;
  // sourcePath picks the file to write.
  write_text(dir_ / "p/b/MIRL.md", kProjectBoard);
  write_text(dir_ / "p/notes/mirl.md", "# Notes\n\n- buy milk\n");
  ASSERT_TRUE(call("open_project", path_args("path", dir_ / "p")).ok);

  // `view` is a piece of JSON without braces that fits into the arguments of both commands.
  // `shows_written` tells whether the edited file belongs to that view.
  struct Case {
    const char* what;
    std::string view;  // the arguments naming the view, as project_snapshot takes them
    bool shows_written;
  };
  const Case cases[] = {
      {"the project's own choice", "", true},
      {"all sources, one read loosely", R"("looseSources":["notes/mirl.md"])", true},
      {"the other source", R"("viewSource":"b/MIRL.md")", false},
      {"the other source, one read loosely", R"("viewSource":"b/MIRL.md","looseSources":["notes/mirl.md"])", false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new text each round, so a body left from an earlier round can't satisfy the search.
    const std::string body = "written " + std::to_string(++round);
    // Leaves the outer object open, so that the view can be added before the brace that the call
    // appends.
    std::string args = R"({"sourcePath":"MIRL.md","intent":{"type":"set_body","id":"aaaaa1","body":")" + body + "\"}";
    if (!c.view.empty()) args += "," + c.view;
    auto written = call("project_mutate", args + "}");
    ASSERT_TRUE(written.ok) << written.value;
    // In the views of b/MIRL.md the new text must be absent, although the write itself succeeded.
    EXPECT_EQ(written.value.find(body) != std::string::npos, c.shows_written);
    std::string view = c.view;
    // In project_mutate sourcePath names the file to write, so the view has a key of its own;
    // project_snapshot takes the view as sourcePath. The 10 is the length of "viewSource".
    // "viewSource":"b/MIRL.md" thus becomes "sourcePath":"b/MIRL.md".
    if (const auto at = view.find("viewSource"); at != std::string::npos) view.replace(at, 10, "sourcePath");
    auto loaded = call("project_snapshot", "{" + view + "}");
    ASSERT_TRUE(loaded.ok) << loaded.value;
    EXPECT_EQ(written.value, loaded.value);
  }
}

// Takes column set-up through its whole course: options, preview, two refused attempts, the real
// write, and a second try with the used hash.
TEST_F(ProjectCommands, ApplyColumnsWritesThePreviewedTextWithARestorePoint) {
  constexpr std::string_view kPlain = "---\nmirl-spec: 1\n---\n\n# Tasks\n\n- [ ] one <!--t:aaaaa1-->\n";
  write_text(dir_ / "p/MIRL.md", kPlain);
  ASSERT_TRUE(call("open_project", path_args("path", dir_ / "p")).ok);
  const std::string project = json_quoted(fs::canonical(dir_ / "p").string());
  // Shared by the preview and the writes, so what is applied is the very selection that was
  // previewed.
  const std::string selection = R"("selection":{"mode":"defaults"},"expectedProjectPath":)" + project;

  auto options = parsed(call("column_setup_options", R"({"sourcePath":"MIRL.md","expectedProjectPath":)" + project + "}"));
  EXPECT_FALSE(options.find("configured")->as_bool());
  auto preview = call("preview_columns", R"({"sourcePath":"MIRL.md",)" + selection + "}");
  ASSERT_TRUE(preview.ok) << preview.value;
  auto proposal = parsed(preview);
  const std::string proposed = proposal.find("proposed")->as_string();
  const std::string base = proposal.find("base_hash")->as_string();
  // If the proposal equalled the file, the later checks could not tell a write from no write.
  ASSERT_NE(proposed, kPlain);
  EXPECT_EQ(read_text(dir_ / "p/MIRL.md"), kPlain);  // a preview writes nothing

  // A stale base hash changes neither the file nor the journal.
  const auto mtime = fs::last_write_time(dir_ / "p/MIRL.md");
  auto stale = call("apply_columns", R"({"sourcePath":"MIRL.md","baseHash":"0000000000000000",)" + selection + "}");
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(stale.value, "optimistic lock failed: file changed since it was read; rebase required");
  EXPECT_EQ(read_text(dir_ / "p/MIRL.md"), kPlain);
  EXPECT_EQ(fs::last_write_time(dir_ / "p/MIRL.md"), mtime);
  // The refusal comes before the restore point is made, so a failed attempt uses up no version
  // number.
  EXPECT_FALSE(fs::exists(dir_ / "p/.mirl"));

  // Another expected project is refused before anything is read.
  EXPECT_EQ(call("apply_columns", R"({"sourcePath":"MIRL.md","baseHash":)" + json_quoted(base) +
                                      R"(,"selection":{"mode":"defaults"},"expectedProjectPath":"/elsewhere"})")
                .value,
            "project changed before column setup; review the current source again");

  auto applied = call("apply_columns", R"({"sourcePath":"MIRL.md","baseHash":)" + json_quoted(base) + "," + selection + "}");
  ASSERT_TRUE(applied.ok) << applied.value;
  const std::string written = read_text(dir_ / "p/MIRL.md");
  // The file holds exactly what the preview promised, not a result worked out differently at the
  // time of writing.
  EXPECT_EQ(written, proposed);
  // Finds the closing line of the front matter: the opening one stands at the very start of the
  // file and has no newline before it, so the search passes over it.
  const auto front_end = written.find("\n---\n");
  ASSERT_NE(front_end, std::string::npos);
  EXPECT_NE(written.substr(0, front_end).find("columns:"), std::string::npos) << written;
  // Still version 1, since the two refused attempts above recorded nothing.
  EXPECT_EQ(read_text(dir_ / "p/.mirl/history/v000001.snap"), kPlain);
  const std::string index = read_text(dir_ / "p/.mirl/history/index.jsonl");
  EXPECT_NE(index.find("\"version\":1,"), std::string::npos) << index;
  EXPECT_NE(index.find("\"op\":\"configure-columns\""), std::string::npos) << index;
  auto board = parsed(applied);
  ASSERT_FALSE(board.find("columns")->as_array().empty()) << applied.value;
  auto again = parsed(call("column_setup_options", R"({"sourcePath":"MIRL.md","expectedProjectPath":)" + project + "}"));
  EXPECT_TRUE(again.find("configured")->as_bool());

  // The old hash is stale now.
  EXPECT_EQ(call("apply_columns", R"({"sourcePath":"MIRL.md","baseHash":)" + json_quoted(base) + "," + selection + "}").value,
            "optimistic lock failed: file changed since it was read; rebase required");
  // The second attempt was refused with the old hash, and the text of the first remains.
  EXPECT_EQ(read_text(dir_ / "p/MIRL.md"), proposed);
}

// Makes a starter that fails with the given text on each call. The text is captured by copy, since
// the function is stored in the AppState and outlives the argument.
TaskWatcherPort failing_watcher(std::string text) {
  return [text](const DesktopHandle&, watch::WatcherSlot&, std::string_view, watch::SnapshotBuilder,
                std::vector<fs::path>) -> std::expected<void, std::string> { return std::unexpected(text); };
}

// The watcher is started after the file has been created, so its failure must not turn the command
// into an error: the file is there, and the project is open and remembered.
TEST_F(ProjectCommands, CreateWithAFailingWatcherStillOpensAndRemembersTheProject) {
  app_->start_task_watcher = failing_watcher("failed to watch MIRL.md parent directory: no space");
  fs::create_directories(dir_ / "new");
  auto created = call("create_mirl_md", path_args("dir", dir_ / "new"));
  ASSERT_TRUE(created.ok) << created.value;
  EXPECT_EQ(parsed(created).find("project_path")->as_string(), fs::canonical(dir_ / "new").string());
  auto event = events_->try_pop();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->name, "desktop://snapshot-error");
  EXPECT_EQ(event->payload_json, "\"failed to watch MIRL.md parent directory: no space\"");
  // The failure is reported once, and creating a file raises no other event.
  EXPECT_FALSE(events_->try_pop().has_value());
  EXPECT_EQ(load_last_project(*app_->preferences_file), fs::canonical(dir_ / "new"));
  EXPECT_EQ(parsed(call("snapshot", "{}")).find("project_path")->as_string(), fs::canonical(dir_ / "new").string());
}

// Accepts any shortcut without touching the system, so that set-up raises no shortcut error and
// the queue holds just the events under test.
struct QuietShortcut final : ShortcutPort {
  std::expected<void, std::string> register_shortcut(std::string_view) override { return {}; }
};

// The set-up hook as the program wires it, with the real reopen.
void run_setup(const DesktopHandle& handle, AppState& app) {
  // The shortcut and the services live on this stack frame and are passed on by address or
  // reference, so set-up has to be done with them when it returns.
  QuietShortcut shortcut;
  SetupServices services;
  services.shortcut = &shortcut;
  services.status = &app.startup_status;
  services.start = std::chrono::steady_clock::now();
  // Binds the real reopen to the caller's state, which lets the second half of the last test run
  // set-up on a fresh AppState.
  services.reopen_last_project = [&] { reopen_last_project(handle, app); };
  ASSERT_TRUE(setup_desktop(handle, services));
}

TEST_F(ProjectCommands, ReopenWithAFailingWatcherKeepsTheProjectAndRaisesTheErrorForThePage) {
  write_text(dir_ / "p/MIRL.md", kProjectBoard);
  const auto real = fs::canonical(dir_ / "p");
  // Recorded before set-up runs, because that is where the reopen looks for the project.
  remember_last_project(app_->preferences_file, real.string());
  const std::string recorded = read_text(*app_->preferences_file);
  // Text and time are both kept, so that a rewrite with equal content is noticed as well.
  const auto mtime = fs::last_write_time(*app_->preferences_file);
  app_->start_task_watcher = failing_watcher("failed to watch MIRL.md parent directory: no space");

  // Uses the dispatcher's own handle, so the events land in events_ and the commands below see the
  // reopened project.
  run_setup(dispatcher_->handle(), *app_);
  // The error comes ahead of the ready event, as the reopen runs before set-up announces that it
  // is done.
  auto error = events_->try_pop();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->name, "desktop://snapshot-error");
  EXPECT_EQ(error->payload_json, "\"failed to watch MIRL.md parent directory: no space\"");
  // The flag marks an event that must wait for its listener; the ready event carries no such mark.
  EXPECT_TRUE(error->until_listened);  // the page is not listening yet
  auto ready = events_->try_pop();
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(ready->name, "desktop://ready");
  EXPECT_FALSE(ready->until_listened);
  EXPECT_FALSE(events_->try_pop().has_value());

  // Open and still remembered; start-up does not rewrite desktop.json.
  auto snap = parsed(call("snapshot", "{}"));
  EXPECT_EQ(snap.find("project_path")->as_string(), real.string());
  EXPECT_EQ(task_bodies(snap, "MIRL.md"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(read_text(*app_->preferences_file), recorded);
  EXPECT_EQ(fs::last_write_time(*app_->preferences_file), mtime);
}

// Two halves: a reopen that works, and one whose project folder has been removed. In both, the
// ready event is all that is raised.
TEST_F(ProjectCommands, ReopenRaisesNothingWhenTheWatcherStartsOrTheProjectIsGone) {
  // Watcher starts: only "ready".
  write_text(dir_ / "p/MIRL.md", kProjectBoard);
  remember_last_project(app_->preferences_file, fs::canonical(dir_ / "p").string());
  int started = 0;
  // A starter that succeeds without watching anything. It also checks what it is given: the
  // resolved project path and the full path of the one task file.
  app_->start_task_watcher = [&](const DesktopHandle&, watch::WatcherSlot&, std::string_view project,
                                 watch::SnapshotBuilder, std::vector<fs::path> sources) -> std::expected<void, std::string> {
    ++started;
    EXPECT_EQ(project, fs::canonical(dir_ / "p").string());
    EXPECT_EQ(sources, (std::vector<fs::path>{fs::canonical(dir_ / "p") / "MIRL.md"}));
    return {};
  };
  run_setup(dispatcher_->handle(), *app_);
  EXPECT_EQ(started, 1);
  auto only = events_->try_pop();
  ASSERT_TRUE(only.has_value());
  EXPECT_EQ(only->name, "desktop://ready");
  EXPECT_FALSE(events_->try_pop().has_value());

  // A project that cannot be reopened: nothing opens, nothing is raised, the
  // record stays.
  auto fresh = std::make_shared<AppState>();
  fresh->preferences_file = app_->preferences_file;
  // If the watcher were started in spite of the failed reopen, this text would turn up as an event
  // in the queue.
  fresh->start_task_watcher = failing_watcher("never started");
  auto states = std::make_shared<StateRegistry>();
  states->manage(StateKind::App, fresh);
  auto queue = std::make_shared<EventQueue>();
  DesktopHandle handle(states, queue);
  // Removed after the path was recorded, so desktop.json names a folder that no longer exists.
  fs::remove_all(dir_ / "p");
  run_setup(handle, *fresh);
  auto ready = queue->try_pop();
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(ready->name, "desktop://ready");
  EXPECT_FALSE(queue->try_pop().has_value());
  // Looks into the core directly: taking the lock also shows that the failed reopen did not poison
  // it.
  auto guard = fresh->backend->lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_FALSE((*guard)->root.has_value());
  // Resolves the parent and then adds "p", because fs::canonical throws for a path that does not
  // exist. The record stays, so the project can be reopened if the folder comes back.
  EXPECT_EQ(load_last_project(*fresh->preferences_file), fs::canonical(dir_.path()) / "p");
}

}  // namespace
