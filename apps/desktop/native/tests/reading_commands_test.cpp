// The synchronous reading commands: their argument rules and answers in
// process over a real library in a scratch folder, and end to end through the
// headless runner.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/index.hpp"
#include "commands/routes.hpp"
#include "lib/startup.hpp"
#include "lib/states.hpp"
#include "mirl/desktop.hpp"
#include "mirl/json.hpp"
#include "mirl/reading/notes.hpp"
#include "mirl/reading/records.hpp"
#include "support/command_call.hpp"
#include "support/dispatch_runner.hpp"
#include "support/reading_seed.hpp"
#include "support/scratch_dir.hpp"

namespace reading_commands_test {
namespace {

namespace fs = std::filesystem;
namespace json = mirl::json;
using namespace mirl::desktop;
using namespace mirl::desktop::commands;
using mirl::desktop::testing::Answer;
using mirl::desktop::testing::answer_lines;
using mirl::desktop::testing::call_command;
using mirl::desktop::testing::DispatchSandbox;
using mirl::desktop::testing::ScratchDir;
using mirl::desktop::testing::seed_article;

// Compared as a whole string for every command that answers from the held store, so a change of
// wording in the commands has to be made here too.
constexpr std::string_view kUnavailable = "阅读库不可用：无法确定用户主目录";

// Milliseconds since the epoch on the system clock, the same scale as `last_opened_at`. The list
// test takes one value before and one after a run and expects the stamp to fall between them, both
// ends included.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Text that does not parse marks the test as failed and prints the text, but does not stop it: the
// caller goes on with a default value.
json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// An absent key gives a reference to one shared default value, so chained lookups need no null
// checks. Otherwise the reference points into `v`. Where `v` is a temporary, as in
// `at(parsed(text), "ok")`, it dies at the end of the statement, so keep the result with `const
// auto`, which copies, and not with `const auto&`.
const json::Value& at(const json::Value& v, std::string_view key) {
  static const json::Value missing;
  const json::Value* found = v.find(key);
  return found ? *found : missing;
}

// Gives each test its own library folder and a dispatcher with the commands routed, called in
// process. Nothing is seeded here: a test that needs an article adds it under `root()` first.
class ReadingHarness : public ::testing::Test {
 protected:
  ReadingHarness() {
    // The store is filled in by hand, so neither the environment nor the home folder decides which
    // library these tests use. It must point to the same folder as `root()`, or seeded articles
    // would not be seen by the commands.
    reading_->store = mirl::reading::ReadingStore{dir_ / "reading", {}};
    states_->manage(StateKind::Reading, reading_);
    states_->manage(StateKind::App, std::make_shared<AppState>());
    dispatcher_ = std::make_unique<Dispatcher>(DesktopHandle(states_, std::make_shared<EventQueue>()));
    route_commands(*dispatcher_);
  }

  fs::path root() const { return dir_ / "reading"; }
  Answer call(std::string name, std::string_view args = "{}") { return call_command(*dispatcher_, std::move(name), args); }

  // Declared first so that it is destroyed last: members go in reverse order, and the dispatcher
  // and the states are released before the scratch folder.
  ScratchDir dir_;
  std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
  std::shared_ptr<ReadingState> reading_ = std::make_shared<ReadingState>();
  std::unique_ptr<Dispatcher> dispatcher_;
};

// One row of the argument table. `ok` decides how `want` is read: compared whole with the error
// when false, split into a member name and the start of its JSON when true.
struct ArgCase {
  const char* what;
  const char* command;
  std::string args;
  bool ok;
  std::string want;  // the whole error, or how a member of the answer begins: "key=json"
};

// The rows run in order against one library, and what an accepted row stores stays for the rows
// after it. The row that expects `task_links` to begin with t1 relies on no earlier row having
// linked a task.
TEST_F(ReadingHarness, ArgumentRules) {
  seed_article(root(), "r1", "Art", 1000);
  // One element short of the five the context holds. The answer then shows `revisit_type` as
  // "NONE", so the last element may be left out, while an array of three is refused.
  const std::string ctx4 = R"(["why","q","when","notes"])";
  // Several rows sit on a boundary. 4294967296 is one more than a u32 can hold and is refused as
  // an argument, while 150 fits a u32, gets through and comes back as 100. An annotation array has
  // six places with the note last: five elements pass with an empty note, four and seven are
  // refused. A note left out of the object is empty too, but an explicit null is an error.
  const std::vector<ArgCase> cases = {
      {"fraction", "reading_progress", R"({"id":"r1","percent":42.5})", false,
       "invalid args `percent` for command `reading_progress`: invalid type: floating point `42.5`, expected u32"},
      {"negative", "reading_progress", R"({"id":"r1","percent":-1})", false,
       "invalid args `percent` for command `reading_progress`: invalid value: integer `-1`, expected u32"},
      {"string percent", "reading_progress", R"({"id":"r1","percent":"42"})", false,
       "invalid args `percent` for command `reading_progress`: invalid type: string \"42\", expected u32"},
      {"above u32", "reading_progress", R"({"id":"r1","percent":4294967296})", false,
       "invalid args `percent` for command `reading_progress`: invalid value: integer `4294967296`, expected u32"},
      {"no anchor", "reading_progress", R"({"id":"r1","percent":10})", true, "progress_anchor=null"},
      {"null anchor", "reading_progress", R"({"id":"r1","percent":10,"anchor":null})", true, "progress_anchor=null"},
      {"anchor", "reading_progress", R"({"id":"r1","percent":10,"anchor":"p3"})", true, "progress_anchor=\"p3\""},
      {"150 reaches the library", "reading_progress", R"({"id":"r1","percent":150})", true, "progress_percent=100"},
      {"read 1", "reading_set_read", R"({"id":"r1","read":1})", false,
       "invalid args `read` for command `reading_set_read`: invalid type: integer `1`, expected a boolean"},
      {"read \"true\"", "reading_set_read", R"({"id":"r1","read":"true"})", false,
       "invalid args `read` for command `reading_set_read`: invalid type: string \"true\", expected a boolean"},
      {"label missing", "reading_link_project", R"({"id":"r1","projectRef":"p"})", false,
       "invalid args `label` for command `reading_link_project`: command reading_link_project missing required key "
       "label"},
      {"task label missing", "reading_link_task", R"({"id":"r1","taskRef":"t"})", false,
       "invalid args `label` for command `reading_link_task`: command reading_link_task missing required key label"},
      {"empty label kept", "reading_link_task", R"({"id":"r1","taskRef":"t1","label":""})", true,
       R"(context.task_links=[{"reference":"t1","label":"","created_at":)"},
      {"annotation without id", "reading_annotation_upsert",
       R"({"annotation":{"article_id":"r1","quote":"q","start":0,"end":1}})", false,
       "invalid args `annotation` for command `reading_annotation_upsert`: missing field `id`"},
      {"quote twice", "reading_annotation_upsert",
       R"({"annotation":{"id":"a1","article_id":"r1","quote":"q","quote":"r","start":0,"end":1}})", false,
       "invalid args `annotation` for command `reading_annotation_upsert`: duplicate field `quote`"},
      {"note absent", "reading_annotation_upsert",
       R"({"annotation":{"id":"a1","article_id":"r1","quote":"q","start":0,"end":1}})", true, "note=\"\""},
      {"note null", "reading_annotation_upsert",
       R"({"annotation":{"id":"a1","article_id":"r1","quote":"q","start":0,"end":1,"note":null}})", false,
       "invalid args `annotation` for command `reading_annotation_upsert`: invalid type: null, expected a string"},
      {"annotation of 5", "reading_annotation_upsert", R"({"annotation":["a2","r1","q",0,1]})", true, "note=\"\""},
      {"annotation of 4", "reading_annotation_upsert", R"({"annotation":["a2","r1","q",0]})", false,
       "invalid args `annotation` for command `reading_annotation_upsert`: invalid length 4, expected struct "
       "AnnotationPayload with 6 elements"},
      {"annotation of 7", "reading_annotation_upsert", R"({"annotation":["a2","r1","q",0,1,"n","x"]})", false,
       "invalid args `annotation` for command `reading_annotation_upsert`: invalid length 7, expected fewer elements "
       "in array"},
      {"context of 4", "reading_update_context", R"({"id":"r1","context":)" + ctx4 + "}", true,
       R"(context={"saved_reason":"why","focus_questions":"q","revisit_condition":"when","personal_notes":"notes","revisit_type":"NONE",)"},
      {"context of 3", "reading_update_context", R"({"id":"r1","context":["a","b","c"]})", false,
       "invalid args `context` for command `reading_update_context`: invalid length 3, expected struct "
       "ReadingContextInput with 5 elements"},
      {"context of 6", "reading_update_context", R"({"id":"r1","context":["a","b","c","d","LATER","x"]})", false,
       "invalid args `context` for command `reading_update_context`: invalid length 6, expected fewer elements in "
       "array"},
      {"revisit_type null", "reading_update_context",
       R"({"id":"r1","context":{"saved_reason":"","focus_questions":"","revisit_condition":"","personal_notes":"","revisit_type":null}})",
       false,
       "invalid args `context` for command `reading_update_context`: invalid type: null, expected a string"},
      {"extra key ignored", "reading_update_context",
       R"({"id":"r1","context":{"extra":1,"saved_reason":"s","focus_questions":"","revisit_condition":"","personal_notes":""}})",
       true, R"(context={"saved_reason":"s",)"},
      {"first bad argument reported", "reading_progress", R"({"percent":"x","anchor":5})", false,
       "invalid args `id` for command `reading_progress`: command reading_progress missing required key id"},
      {"first of two bad", "reading_link_project", R"({"id":3,"projectRef":4})", false,
       "invalid args `id` for command `reading_link_project`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    // The checks below are shared by all rows, so a failure's line number would not tell which row
    // it came from; the trace adds the row's name.
    SCOPED_TRACE(c.what);
    const Answer a = call(c.command, c.args);
    // Stops the whole test, not just this row: with the wrong outcome `a.value` may be an error
    // text, and parsing it below would only add misleading failures.
    ASSERT_EQ(a.ok, c.ok) << a.value;
    if (!c.ok) {
      EXPECT_EQ(a.value, c.want);
      continue;
    }
    // Splits at the first equals sign: "progress_percent=100" gives the key `progress_percent` and
    // the expected start "100". A later equals sign would stay in the expected text.
    const auto eq = c.want.find('=');
    // "a.b": member b of member a.
    std::string key = c.want.substr(0, eq);
    // Not const, because the loop below replaces it with the member it steps into.
    json::Value v = parsed(a.value);
    // Takes one name off the front per turn. For "context.task_links" the first turn sets `v` to
    // the `context` member and `key` to "task_links"; with no dot left the loop ends, and the last
    // name is looked up after it. A key without a dot skips the loop.
    for (auto dot = key.find('.'); dot != std::string::npos; dot = key.find('.')) {
      v = at(v, key.substr(0, dot));
      key = key.substr(dot + 1);
    }
    // The member is written back as JSON, so a string keeps its quotes and the table has to write
    // "p3" with them.
    const std::string value = json::to_string(at(v, key));
    // Only the beginning is compared, which lets a row stop before a part that changes from run to
    // run, such as the time after `created_at`.
    EXPECT_TRUE(value.starts_with(c.want.substr(eq + 1))) << value;
  }
}

TEST_F(ReadingHarness, UnlinkingWhatIsNotThereIsNotFound) {
  seed_article(root(), "r1", "Art", 1000);
  // The one link in the library. Both refusals below must leave it in place, since the last call
  // removes it and expects success.
  ASSERT_TRUE(call("reading_link_task", R"({"id":"r1","taskRef":"t1","label":"L"})").ok);
  // The article exists but the link does not. The error still names the article, r1, and not the
  // task t2 that was not found.
  Answer a = call("reading_unlink_task", R"({"id":"r1","taskRef":"t2"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "阅读记录不存在: r1");
  // The other way round: t1 is linked, but to r1, so an unknown article is refused even with a
  // known task reference.
  a = call("reading_unlink_task", R"({"id":"nope","taskRef":"t1"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "阅读记录不存在: nope");
  a = call("reading_unlink_task", R"({"id":"r1","taskRef":"t1"})");
  ASSERT_TRUE(a.ok) << a.value;
  // Removing the last link leaves an empty array in the answer, not null and not an absent member.
  EXPECT_EQ(json::to_string(at(at(parsed(a.value), "context"), "task_links")), "[]");
}

TEST_F(ReadingHarness, ProjectLinksRoundTripToTheDetail) {
  seed_article(root(), "r1", "Art", 1000);
  Answer a = call("reading_link_project", R"({"id":"r1","projectRef":"/p/one","label":"One"})");
  ASSERT_TRUE(a.ok) << a.value;
  // A copy, since the parsed answer it is taken from is gone after this statement.
  const auto links = at(at(parsed(a.value), "context"), "project_links");
  ASSERT_TRUE(links.is_array());
  // Must stop the test on failure, because the next line reads element 0.
  ASSERT_EQ(links.as_array().size(), 1U);
  EXPECT_EQ(at(links.as_array()[0], "label").as_string(), "One");
  // Unlinking goes by the reference alone; the label given when linking is not repeated.
  a = call("reading_unlink_project", R"({"id":"r1","projectRef":"/p/one"})");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(json::to_string(at(at(parsed(a.value), "context"), "project_links")), "[]");
}

TEST_F(ReadingHarness, NoteEditsAndHighlightsAnswerTheStoredRecords) {
  // Written through the library and not through a command, so the test needs nothing but the
  // routed commands under test. The id is made by the library, which is why the JSON below is put
  // together around it.
  auto note = mirl::reading::append_note(*reading_->store, "first");
  ASSERT_TRUE(note.has_value());
  const std::string id = note->article.id;
  Answer a = call("reading_note_update", R"({"id":")" + id + R"(","markdown":"# Changed"})");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(at(parsed(a.value), "markdown").as_string(), "# Changed");
  // The highlight is tied to the note through `article_id`, so a note takes annotations like an
  // article does. The range matches the new text: in "# Changed" the characters at 2 and 3 are
  // "Ch", and the end, 4, is exclusive.
  a = call("reading_annotation_upsert",
           R"({"annotation":{"id":"h1","article_id":")" + id + R"(","quote":"Ch","start":2,"end":4,"note":"n"}})");
  ASSERT_TRUE(a.ok) << a.value;
  const auto h = parsed(a.value);
  EXPECT_EQ(at(h, "id").as_string(), "h1");
  EXPECT_EQ(at(h, "article_id").as_string(), id);
  EXPECT_EQ(json::to_string(at(h, "start")), "2");
  // Reads the record again through another command, which shows that the highlight was stored and
  // not merely echoed by the upsert.
  a = call("reading_get", R"({"id":")" + id + "\"}");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(at(parsed(a.value), "annotations").as_array().size(), 1U);
  // A highlight is deleted by its own id; the article it belongs to is not named.
  a = call("reading_annotation_delete", R"({"id":"h1"})");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, "null");
  a = call("reading_get", R"({"id":")" + id + "\"}");
  EXPECT_TRUE(at(parsed(a.value), "annotations").as_array().empty());
}

TEST_F(ReadingHarness, ReadMarkAnswersTheSummary) {
  seed_article(root(), "r1", "Art", 1000);
  Answer a = call("reading_set_read", R"({"id":"r1","read":true})");
  ASSERT_TRUE(a.ok) << a.value;
  const auto s = parsed(a.value);
  // The mark is sent as a boolean but comes back as a number under `read_at`.
  EXPECT_TRUE(at(s, "read_at").is_number());
  EXPECT_EQ(s.find("content_html"), nullptr);  // a summary, not a detail
  a = call("reading_set_read", R"({"id":"x","read":false})");
  EXPECT_EQ(a.value, "阅读记录不存在: x");
}

// No name of these rows is left unrouted.
TEST_F(ReadingHarness, EveryRowOfTheseCommandsIsRouted) {
  // Kept by hand and separate from the command table, so a command that loses its route is
  // reported by name here. Nothing is run: `routed` is only asked about each name.
  const std::vector<std::string> names = {
      "reading_list", "reading_get", "reading_set_read", "reading_progress", "reading_update_context",
      "reading_note_update", "reading_link_project", "reading_unlink_project", "reading_link_task",
      "reading_unlink_task", "reading_annotation_upsert", "reading_annotation_delete", "reading_remove",
      "reading_export_reference", "reading_export_project_index", "capture_list", "capture_append",
      "capture_delete", "capture_triage", "capture_migrate_inbox"};
  for (const auto& n : names) EXPECT_TRUE(dispatcher_->routed(n)) << n;
}

// All reading_* and capture_* rows; runs in full once every family is in.
TEST_F(ReadingHarness, NoReadingOrCaptureRowAnswersNotFound) {
  // Collected first and judged afterwards, so one run reports every unrouted name that is not
  // excused below.
  std::vector<std::string> missing;
  for (const auto& row : command_rows()) {
    const std::string_view n = row.name;
    if ((n.starts_with("reading_") || n.starts_with("capture_")) && !dispatcher_->routed(n)) missing.emplace_back(n);
  }
  // Rows that other families route; they join the check as they land.
  const std::vector<std::string> elsewhere = {"reading_quick_add", "reading_retry_parse", "reading_resume_pending",
                                              "reading_refetch", "reading_import_file", "reading_note_append",
                                              "reading_add", "reading_import_browser", "reading_clipboard_text",
                                              "reading_sync_watch_start", "reading_sync_now", "reading_sync_cancel",
                                              "reading_sync_watch_stop", "reading_sync_watch_status"};
  // The check goes one way only. A missing name must be on the list, but a listed name that has
  // since been routed causes no failure, so the list can be shortened later without breaking the
  // test in between.
  for (const auto& m : missing) {
    EXPECT_NE(std::find(elsewhere.begin(), elsewhere.end(), m), elsewhere.end()) << m << " is not routed";
  }
}

// ---- No home folder -------------------------------------------------------

class NoHome : public ::testing::Test {
 protected:
  // Takes away both ways to a library folder: the variable that names it and the home folder
  // lookup, which now gives an empty path. With the variable left set, the store could resolve and
  // the tests would not reach the unavailable case.
  void SetUp() override {
    // Copied into a string before the variable is removed, because the pointer from `getenv` may
    // not stay valid after `unsetenv`.
    if (const char* v = std::getenv("MIRL_READING_STORE")) saved_ = v;
    ::unsetenv("MIRL_READING_STORE");
    set_home_folder_lookup([] { return fs::path(); });
  }
  // The environment belongs to the whole process, so the variable has to be put back for tests
  // that run later in it. If it was not set before, it stays unset.
  void TearDown() override {
    set_home_folder_lookup(nullptr);
    if (saved_) ::setenv("MIRL_READING_STORE", saved_->c_str(), 1);
  }
  // Empty when the variable was not set. A variable set to an empty string is kept as an empty
  // string and restored as such.
  std::optional<std::string> saved_;
};

TEST_F(NoHome, EveryBodyAnswersTheLibraryIsUnavailable) {
  // Passed in place of standard error, so the message from resolving the store can be compared
  // exactly, line feed included.
  std::ostringstream start_err;
  auto reading = std::make_shared<ReadingState>(resolve_reading_store(start_err));
  const std::string line = "reading store unavailable: could not resolve the current user's home directory\n";
  EXPECT_EQ(start_err.str(), line);
  // The rest of the test means nothing if a store was found, and the commands would then run on a
  // real folder.
  ASSERT_FALSE(reading->store.has_value());

  // Wired as in the harness above but by hand, because that fixture fills in a store and this test
  // needs the state without one.
  auto states = std::make_shared<StateRegistry>();
  states->manage(StateKind::Reading, reading);
  states->manage(StateKind::App, std::make_shared<AppState>());
  Dispatcher d(DesktopHandle(states, std::make_shared<EventQueue>()));
  route_commands(d);

  const std::string ctx = R"({"saved_reason":"","focus_questions":"","revisit_condition":"","personal_notes":""})";
  // Each call carries complete, well-formed arguments. A bad argument would be refused with its
  // own message, and the comparison with the unavailable text would fail for the wrong reason.
  const std::vector<std::pair<const char*, std::string>> calls = {
      {"reading_list", "{}"},
      {"reading_get", R"({"id":"a"})"},
      {"reading_set_read", R"({"id":"a","read":true})"},
      {"reading_progress", R"({"id":"a","percent":1})"},
      {"reading_update_context", R"({"id":"a","context":)" + ctx + "}"},
      {"reading_note_update", R"({"id":"a","markdown":"m"})"},
      {"reading_link_project", R"({"id":"a","projectRef":"p","label":"l"})"},
      {"reading_unlink_project", R"({"id":"a","projectRef":"p"})"},
      {"reading_link_task", R"({"id":"a","taskRef":"t","label":"l"})"},
      {"reading_unlink_task", R"({"id":"a","taskRef":"t"})"},
      {"reading_annotation_upsert", R"({"annotation":["h","a","q",0,1]})"},
      {"reading_annotation_delete", R"({"id":"h"})"},
      {"reading_remove", R"({"id":"a"})"},
      {"reading_export_reference", R"({"id":"a"})"},
      {"capture_list", "{}"},
      {"capture_append", R"({"text":"x"})"},
      {"capture_delete", R"({"id":"a"})"},
      {"capture_triage", R"({"id":"a"})"},
  };
  for (const auto& [name, args] : calls) {
    const Answer a = call_command(d, name, args);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.value, kUnavailable) << name;
  }

  // The project index resolves the folder afresh, so it says so every time.
  std::ostringstream captured;
  // The command runs in this process and reports on `std::cerr`, so the stream's buffer is swapped
  // for the length of the two calls.
  auto* old = std::cerr.rdbuf(captured.rdbuf());
  const Answer first = call_command(d, "reading_export_project_index", R"({"projectRef":"p"})");
  const Answer second = call_command(d, "reading_export_project_index", R"({"projectRef":"p"})");
  // Put back before the checks and before `captured` goes out of scope; otherwise `std::cerr`
  // would keep writing to a destroyed buffer.
  std::cerr.rdbuf(old);
  EXPECT_EQ(first.value, kUnavailable);
  EXPECT_EQ(second.value, kUnavailable);
  // Two calls, two copies of the line: the message is not held back after the first time.
  EXPECT_EQ(captured.str(), line + line);

  // This command has a different answer from the others: the bare reason in English, without the
  // prefix and line feed of the startup message.
  const Answer m = call_command(d, "capture_migrate_inbox", "{}");
  EXPECT_FALSE(m.ok);
  EXPECT_EQ(m.value, "could not resolve the current user's home directory");
}

// ---- Through the headless runner ------------------------------------------

std::vector<std::string> run_lines(const DispatchSandbox& box, const std::string& input) {
  // A refused command does not change the exit status: runs with an "err" line among their answers
  // are still expected to end with 0. A wrong status does not stop the test, so callers check the
  // number of lines before indexing.
  const auto r = box.run(input);
  EXPECT_EQ(r.status, 0) << r.err;
  return answer_lines(r.out);
}

TEST(ReadingDispatch, ListGetRemoveAndTheReferenceNote) {
  DispatchSandbox box;
  const fs::path root = box.dir() / "reading";
  // Run before anything is seeded: a library without articles lists as an empty array, not as an
  // error.
  auto lines = run_lines(box, "{\"cmd\":\"reading_list\"}\n");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0], R"({"ok":[]})");

  // The times 1000 and 2000 make r2 the newer one, and the order of the list below depends on
  // that. The title of r2 holds quotes and a line feed to test the escaping of the exported note.
  seed_article(root, "r1", "Older", 1000);
  seed_article(root, "r2", "他说 \"好\"\n第二行", 2000);
  const std::int64_t before = now_ms();
  lines = run_lines(box,
                    "{\"cmd\":\"reading_list\"}\n"
                    "{\"cmd\":\"reading_get\",\"args\":{\"id\":\"r1\"}}\n"
                    "{\"cmd\":\"reading_get\",\"args\":{\"id\":\"x\"}}\n"
                    "{\"cmd\":\"reading_export_reference\",\"args\":{\"id\":\"r2\"}}\n"
                    "{\"cmd\":\"reading_annotation_delete\",\"args\":{\"id\":\"nothing\"}}\n");
  const std::int64_t after = now_ms();
  // One answer per request, in the order sent; the indexes below rely on it.
  ASSERT_EQ(lines.size(), 5U);

  const auto list = at(parsed(lines[0]), "ok");
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.as_array().size(), 2U);
  // Newest first, the reverse of the order in which they were added.
  EXPECT_EQ(at(list.as_array()[0], "id").as_string(), "r2");
  EXPECT_EQ(at(list.as_array()[1], "id").as_string(), "r1");
  // The list was answered before `reading_get` in the same run, so r1 has not been opened yet at
  // this point.
  EXPECT_TRUE(at(list.as_array()[1], "last_opened_at").is_null());

  const auto detail = at(parsed(lines[1]), "ok");
  EXPECT_EQ(at(detail, "id").as_string(), "r1");
  EXPECT_EQ(at(detail, "content_html").as_string(), "<p>x</p>");
  const auto opened = json::to_string(at(detail, "last_opened_at"));
  // `std::stoll` throws on "null", so a missing stamp has to end the test here.
  ASSERT_FALSE(opened == "null");
  EXPECT_GE(std::stoll(opened), before);
  EXPECT_LE(std::stoll(opened), after);

  EXPECT_EQ(lines[2], R"({"err":"阅读记录不存在: x"})");

  // A JSON string: Chinese as it is, the quotes and the line feed escaped.
  const std::string& ref = lines[3];
  ASSERT_TRUE(ref.starts_with("{\"ok\":\"")) << ref;
  EXPECT_NE(ref.find("他说 \\\"好\\\""), std::string::npos) << ref;
  EXPECT_NE(ref.find("\\n"), std::string::npos);
  // A raw line feed would break the rule of one answer per line and split this answer in two.
  EXPECT_EQ(ref.find('\n'), std::string::npos);
  EXPECT_TRUE(at(parsed(ref), "ok").as_string().find("他说 \"好\"") != std::string::npos);

  // Deleting a highlight that does not exist succeeds with null, unlike removing an article that
  // does not exist, which is an error below.
  EXPECT_EQ(lines[4], R"({"ok":null})");

  // The unknown id stamped nothing; r1 was stamped; removal answers null.
  lines = run_lines(box,
                    "{\"cmd\":\"reading_remove\",\"args\":{\"id\":\"r1\"}}\n"
                    "{\"cmd\":\"reading_remove\",\"args\":{\"id\":\"r1\"}}\n"
                    "{\"cmd\":\"reading_list\"}\n");
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], R"({"ok":null})");
  EXPECT_EQ(lines[1], R"({"err":"阅读记录不存在: r1"})");
  const auto rest = at(parsed(lines[2]), "ok");
  ASSERT_EQ(rest.as_array().size(), 1U);
  EXPECT_EQ(at(rest.as_array()[0], "id").as_string(), "r2");
  // The reference note of r2 was exported in the run before, and r2 still has no stamp: exporting
  // does not count as opening.
  EXPECT_TRUE(at(rest.as_array()[0], "last_opened_at").is_null());
}

TEST(ReadingDispatch, ProjectIndexReadsTheLibraryOfTheVariable) {
  DispatchSandbox box;
  seed_article(box.dir() / "reading", "r1", "Linked", 1000);
  // Both commands go in one run, and the second has to see the link the first has just stored.
  auto lines = run_lines(box,
                         "{\"cmd\":\"reading_link_project\",\"args\":{\"id\":\"r1\",\"projectRef\":\"/p\",\"label\":"
                         "\"P\"}}\n{\"cmd\":\"reading_export_project_index\",\"args\":{\"projectRef\":\"/p\"}}\n");
  ASSERT_EQ(lines.size(), 2U);
  ASSERT_TRUE(lines[0].starts_with("{\"ok\":{")) << lines[0];
  const auto index = at(parsed(lines[1]), "ok");
  ASSERT_TRUE(index.is_string()) << lines[1];
  // "Linked" is the title given to the seeded article, not a word of the index's own. Finding it
  // shows that the index was built from the sandbox's library, although this command resolves the
  // folder itself.
  EXPECT_NE(index.as_string().find("Linked"), std::string::npos) << index.as_string();
}

}  // namespace
}  // namespace reading_commands_test
