// The history, rewrite and repository-scan commands driven through the
// dispatcher, on real project folders.

#include <algorithm>
#include <cstdlib>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "commands/routes.hpp"
#include "lib/states.hpp"
#include "mirl/json.hpp"
#include "mirl/text_hash.hpp"
#include "project_service.hpp"
#include "support/scratch_dir.hpp"
#include "task_file_access.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = mirl::json;
using namespace mirl::desktop;
using namespace mirl::desktop::commands;
using mirl::desktop::testing::read_text;
using mirl::desktop::testing::ScratchDir;
using mirl::desktop::testing::write_text;

const std::string kTaskFile =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n\n"
    "## Todo\n\n- [ ] Existing thing <!--t:abc123-->\n\n## Done\n";

// Holds either outcome of a command. On failure `text` is the bare message, already taken out of
// its JSON quotes, while on success it is the untouched JSON, so tests can compare whole answers
// byte for byte.
struct HistoryAnswer {
  bool ok = false;
  std::string text;  // the result JSON, or the error message
  json::Value value;
};

// Keeps HOME and the store variables inside the scratch folder for the test.
class ScopedEnv {
 public:
  // An empty optional means the variable must not exist at all during the test, which differs from
  // setting it to an empty text.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before the write below, because setenv may invalidate the pointer
    // that getenv returned.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // An empty `saved_` records that the variable did not exist before, so it is removed again and
  // not left behind as an empty one.
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, and at the wrong moment.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object. The fixture passes string
  // literals.
  const char* name_;
  std::optional<std::string> saved_;
};

// Each test gets a fresh fixture: its own scratch folder, environment, state and dispatcher. The
// usual order is to write the files, open the project, then send commands through call() or one of
// its wrappers, and finally check both the answer and the files on disk.
class HistoryCommands : public ::testing::Test {
 protected:
  HistoryCommands() {
    // The registry and the fixture share the same AppState. That is how a root set directly by
    // open_file() or open_folder() reaches the commands run by the dispatcher.
    states_->manage(StateKind::App, app_);
    dispatcher_ = std::make_unique<Dispatcher>(DesktopHandle(states_, std::make_shared<EventQueue>()));
    route_commands(*dispatcher_);
  }

  // The project folder `rel` opened as its task file MIRL.md would open it.
  fs::path open_file(const std::string& rel = "proj") {
    // canonical() throws when the folder does not exist, so a test must write its first file
    // before opening. It also resolves symbolic links, so the returned path can be compared with
    // paths that commands report.
    const fs::path folder = fs::canonical(dir_ / rel);
    auto core = lock_backend(*app_);
    (*core)->root = folder;
    (*core)->source = "MIRL.md";
    return folder;
  }
  // The folder itself opened: no selected source.
  fs::path open_folder(const std::string& rel = "proj") {
    const fs::path folder = fs::canonical(dir_ / rel);
    // The guard lasts until the return, so root and source change together under one lock.
    // Clearing the source matters when a test opened the same project as a file earlier.
    auto core = lock_backend(*app_);
    (*core)->root = folder;
    (*core)->source.reset();
    return folder;
  }

  // Sends one command and waits for its answer, turning the callback interface into a plain
  // function call. The promise is shared because a promise cannot be copied, while the callback
  // holding it may be, and it has to live until the callback has run.
  HistoryAnswer call(std::string_view name, json::Value args) {
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = promise->get_future();
    dispatcher_->invoke(Invocation{std::string(name), Payload::json(std::move(args)),
                                   Responder(std::string(name), [promise](bool ok, std::string v) {
                                     // Must run once per command: a second set_value would throw,
                                     // and if it never ran the wait below would not end.
                                     promise->set_value({ok, std::move(v)});
                                   })});
    auto [ok, raw] = future.get();
    HistoryAnswer a;
    a.ok = ok;
    // Failures arrive as JSON too, as a quoted string, so both outcomes go through the parser.
    // Text that does not parse is recorded as a test failure, but the answer is still returned
    // with its raw text.
    auto parsed = json::parse(raw);
    EXPECT_TRUE(parsed.has_value()) << raw;
    if (parsed) a.value = std::move(*parsed);
    // An error such as "no project is open" arrives with its JSON quotes and is unwrapped here. An
    // error that is not a JSON string keeps its raw form, so it still shows up in a failed
    // comparison.
    a.text = ok ? raw : (a.value.is_string() ? a.value.as_string() : raw);
    return a;
  }

  // Builds the argument object in the order given. Members are copied because the elements of an
  // initializer list are const and cannot be moved from.
  static json::Value args(std::initializer_list<std::pair<std::string, json::Value>> members) {
    auto v = json::Value::object();
    for (const auto& [k, m] : members) v.add(k, m);
    return v;
  }

  // Without a column the importInto key is left out altogether, not sent as null, so the command
  // is only asked to report.
  HistoryAnswer scan(bool markdown, bool comments, std::optional<std::string> import_into = std::nullopt) {
    auto a = args({{"markdown", markdown}, {"comments", comments}});
    if (import_into) a.add("importInto", *import_into);
    return call("scan_repository", std::move(a));
  }

  // `base_hash` must be the hash of the text the caller believes is in the file, since the command
  // refuses the write when they differ. The optional source and project keys are left out when not
  // given, which is how tests reach the cases where the command has to pick the source itself.
  HistoryAnswer rewrite(const std::string& proposed, const std::string& base_hash, const std::string& op,
                 std::optional<std::string> source = std::nullopt, std::optional<std::string> project = std::nullopt) {
    auto a = args({{"proposed", proposed}, {"baseHash", base_hash}, {"op", op}});
    if (source) a.add("sourcePath", *source);
    if (project) a.add("projectPath", *project);
    return call("apply_rewrite", std::move(a));
  }

  // Names no source, so it only works while the project has one that can be picked without asking.
  // A failed call is recorded and gives an empty list, and the order is kept as answered because
  // tests check it.
  std::vector<std::uint64_t> listed_versions() {
    auto a = call("history_list", json::Value::object());
    EXPECT_TRUE(a.ok) << a.text;
    std::vector<std::uint64_t> out;
    if (a.ok) {
      for (const auto& e : a.value.as_array()) out.push_back(e.find("version")->as_uint());
    }
    return out;
  }

  // Declared first because the variables below build their paths from it. Members are destroyed in
  // reverse, so the dispatcher and states go first, then the environment is restored, and the
  // folder goes last.
  ScratchDir dir_;
  ScopedEnv home_{"HOME", (dir_ / "home").string()};
  // Removed so that a value from the machine running the tests cannot lead outside. By the XDG
  // convention an unset value means a folder below HOME, which is inside the scratch folder.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv ai_{"MIRL_AI_STORE", (dir_ / "home/ai.json").string()};
  ScopedEnv ws_{"MIRL_WORKSPACE_STORE", (dir_ / "home/ws").string()};
  ScopedEnv rd_{"MIRL_READING_STORE", (dir_ / "home/reading").string()};
  std::shared_ptr<AppState> app_ = std::make_shared<AppState>();
  std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
  std::unique_ptr<Dispatcher> dispatcher_;
};

// ---- scan_repository ------------------------------------------------------------------

TEST_F(HistoryCommands, ScanOfTheSmallProjectCountsAndFindsWhatTheFilesHold) {
  // The checkbox inside the source must not be reported: the scan leaves out the very file it
  // would import into.
  write_text(dir_ / "proj/MIRL.md", kTaskFile + "- [ ] a checkbox inside the source <!--t:inside1-->\n");
  write_text(dir_ / "proj/a.txt", "plain text // TODO not code\n");
  // The first byte, 0x89, cannot start a UTF-8 character, so the file does not read as text and
  // counts as skipped.
  write_text(dir_ / "proj/logo.png", "\x89PNG\r\n\x1a\n\xff\xfe\x00\x01");
  write_text(dir_ / "proj/main.rs", "fn main() {}\n// TODO: fix parser\n");
  write_text(dir_ / "proj/notes/todo.md", "- [ ] call the vendor\n");
  open_file();

  auto a = scan(true, true);
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text,
            "{\"report\":{\"loose_checkboxes\":[{\"path\":\"notes/todo.md\",\"line\":1,\"text\":\"call the vendor\","
            "\"completed\":false}],\"code_comments\":[{\"path\":\"main.rs\",\"line\":2,\"marker\":\"TODO\","
            "\"text\":\"fix parser\"}],\"stats\":{\"files_scanned\":3,\"files_skipped\":1,\"duplicates_filtered\":0}},"
            "\"rewrite\":null}");
}

TEST_F(HistoryCommands, ScanWalkHonoursSizeIgnoreFilesAndHiddenFolders) {
  write_text(dir_ / "proj/MIRL.md", kTaskFile);
  // Three million bytes is well above 2 MiB, so the content is not searched.
  write_text(dir_ / "proj/big.log", std::string(3 * 1000 * 1000, 'x'));
  write_text(dir_ / "proj/.gitignore", "gen/\n");
  write_text(dir_ / "proj/gen/made.rs", "// TODO generated\n");
  write_text(dir_ / "proj/.git/hooks/pre.sh", "# TODO in .git\n");
  write_text(dir_ / "proj/.mirl/history/x.rs", "// TODO in .mirl\n");
  // Has no built-in exclusion: unlike the hidden folders above, it is searched until an ignore
  // file names it.
  write_text(dir_ / "proj/node_modules/x.js", "// FIXME in node_modules\n");
  open_file();

  auto a = scan(true, true);
  ASSERT_TRUE(a.ok) << a.text;
  const auto& report = *a.value.find("report");
  const auto& comments = report.find("code_comments")->as_array();
  // Stops the test here on a wrong count, because the lines below index the first element.
  ASSERT_EQ(comments.size(), 1u) << a.text;
  EXPECT_EQ(comments[0].find("path")->as_string(), "node_modules/x.js");
  EXPECT_EQ(comments[0].find("marker")->as_string(), "FIXME");
  const auto& stats = *report.find("stats");
  // Only node_modules/x.js is read (.gitignore is hidden); big.log is only counted.
  EXPECT_EQ(stats.find("files_scanned")->as_uint(), 1u) << a.text;
  // Files in ignored or hidden folders count neither as scanned nor as skipped, so big.log alone
  // makes up this number.
  EXPECT_EQ(stats.find("files_skipped")->as_uint(), 1u) << a.text;

  // An ignore file excluding node_modules removes it.
  write_text(dir_ / "proj/.ignore", "node_modules/\n");
  // The project is not opened again in between, so ignore files have to be read anew by each scan.
  a = scan(true, true);
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_TRUE(a.value.find("report")->find("code_comments")->as_array().empty()) << a.text;
}

TEST_F(HistoryCommands, ScanDropsCheckboxesThatAreAlreadyTasksAndSortsByPathThenLine) {
  write_text(dir_ / "proj/MIRL.md", kTaskFile);
  write_text(dir_ / "proj/b.md", "- [ ] second file\n");
  write_text(dir_ / "proj/a.md", "- [x] EXISTING   thing!\n- [ ] kept one\n\n- [ ] kept two\n");
  // Files are created against path order, b before a and z before y, so a result in creation order
  // would fail the checks below.
  write_text(dir_ / "proj/z.rs", "// TODO one\n// XXX three\n");
  write_text(dir_ / "proj/y.rs", "// HACK early\n");
  open_file();

  auto a = scan(true, true);
  ASSERT_TRUE(a.ok) << a.text;
  const auto& report = *a.value.find("report");
  std::vector<std::string> boxes;
  for (const auto& c : report.find("loose_checkboxes")->as_array()) {
    boxes.push_back(c.find("path")->as_string() + ":" + std::to_string(c.find("line")->as_uint()) + " " +
                    c.find("text")->as_string());
  }
  EXPECT_EQ(boxes, (std::vector<std::string>{"a.md:2 kept one", "a.md:4 kept two", "b.md:1 second file"}));
  // Only the box in a.md that repeats the existing task was filtered, and it is counted here
  // although it is missing from the list.
  EXPECT_EQ(report.find("stats")->find("duplicates_filtered")->as_uint(), 1u);
  std::vector<std::string> comments;
  for (const auto& c : report.find("code_comments")->as_array()) {
    comments.push_back(c.find("path")->as_string() + ":" + std::to_string(c.find("line")->as_uint()) + " " +
                       c.find("marker")->as_string());
  }
  EXPECT_EQ(comments, (std::vector<std::string>{"y.rs:1 HACK", "z.rs:1 TODO", "z.rs:2 XXX"}));
}

TEST_F(HistoryCommands, ScanOfAnOpenFolderAnswersAsItsTaskFileAndLeavesOutTheRequestedSource) {
  write_text(dir_ / "proj/MIRL.md", kTaskFile);
  write_text(dir_ / "proj/a.md", "- [x] EXISTING   thing!\n- [ ] kept one\n");
  // This file has the name of a source but is not taken for one, so the project still has a single
  // source and the scan reads the file like any other Markdown.
  write_text(dir_ / "proj/dist/MIRL.md", "- [ ] in a folder discovery never enters\n");
  write_text(dir_ / "proj/z.rs", "// TODO one\n// FIXME other thing\n");
  open_file();
  const HistoryAnswer as_file = scan(true, true);
  open_folder();
  const HistoryAnswer as_folder = scan(true, true);
  ASSERT_TRUE(as_file.ok) << as_file.text;
  // With one source in the folder the scan uses it on its own, so even the statistics must match
  // those of the opened file.
  EXPECT_EQ(as_folder.text, as_file.text);
  // An import also needs a source to propose a change to. A rewrite that is not null shows that
  // the folder's only source serves for that as well.
  const HistoryAnswer imported = scan(true, true, "todo");
  ASSERT_TRUE(imported.ok) << imported.text;
  EXPECT_FALSE(imported.value.find("rewrite")->is_null());

  // A second source: the folder names none, so a source must be requested;
  // the requested one is left out and its tasks filter the findings.
  write_text(dir_ / "proj/docs/MIRL.md",
             "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n---\n\n## Todo\n\n"
             "- [ ] Other thing <!--t:def456-->\n");
  const HistoryAnswer unnamed = scan(true, true);
  EXPECT_FALSE(unnamed.ok);
  EXPECT_EQ(unnamed.text, "operation would create an invalid task line: 请先选择来源文件");
  auto a = args({{"markdown", true}, {"comments", true}});
  a.add("sourcePath", "docs/MIRL.md");
  const HistoryAnswer docs = call("scan_repository", std::move(a));
  ASSERT_TRUE(docs.ok) << docs.text;
  // The choice of source changes both sides of the result. The root MIRL.md is now scanned, making
  // four files, but its task carries an ID and is no loose checkbox. "EXISTING   thing!" is
  // reported because tasks of the root file no longer filter, while "other thing" in z.rs matches
  // the task in docs/MIRL.md and is the one duplicate.
  EXPECT_EQ(docs.text,
            "{\"report\":{\"loose_checkboxes\":[{\"path\":\"a.md\",\"line\":1,\"text\":\"EXISTING   thing!\","
            "\"completed\":true},{\"path\":\"a.md\",\"line\":2,\"text\":\"kept one\",\"completed\":false},"
            "{\"path\":\"dist/MIRL.md\",\"line\":1,\"text\":\"in a folder discovery never enters\",\"completed\":false}],"
            "\"code_comments\":[{\"path\":\"z.rs\",\"line\":1,\"marker\":\"TODO\",\"text\":\"one\"}],"
            "\"stats\":{\"files_scanned\":4,\"files_skipped\":0,\"duplicates_filtered\":1}},\"rewrite\":null}");
}

// The whole answer, byte for byte, over a tree that has a bit of everything:
// ignore rules, unreadable and oversized files, CRLF lines, fences, a line
// matching both kinds, names whose walk order is not their path order, and
// more files than one batch of the parallel scan holds.
TEST_F(HistoryCommands, ScanAnswerOverAMixedTreeIsExactAndTheSameForAFolderOrItsFile) {
  // Each entry tests a rule, often next to a near miss. both.md has a box after two spaces and one
  // that already carries an ID comment, neither of them loose. crlf.md has a box inside a fence
  // and another after it, and last.ts has two markers with no text behind them.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"MIRL.md", kTaskFile},
      {".gitignore", "gen/\n*.gen.ts\n"},
      {".ignore", "!keep.gen.ts\n"},
      {"gen/made.rs", "// TODO generated\n"},
      {"skip.gen.ts", "// TODO ignored by a glob\n"},
      {"keep.gen.ts", "// TODO: kept by the later ignore file\n"},
      {".hidden/x.rs", "// TODO hidden\n"},
      {"binary.rs", "// TODO before bytes \xff\xfe\x00\n"},
      {"huge.rs", "// TODO huge\n" + std::string(2 * 1024 * 1024, 'x')},
      {"crlf.md", "- [ ] crlf item\r\n* [X] upper done\r\n```\r\n- [ ] fenced\r\n```\r\n  - [ ] indented after fence \r\n"},
      {"both.md", "- [ ] TODO: a box and a marker\n- [x] existing THING!\n-  [ ] two spaces\n- [ ] kept <!--t:zz-->\n"},
      {"Zeta.md", "* [ ] capital first\n"},
      {"sub.rs", "let a = 1; // FIXME(sub): after code\n"},
      {"sub/b.rs", "/* HACK - block */\r\n * XXX continuation line\r\nlet s = \"// TODO in a string\";\n"},
      {"sub/c.py", "x = 1  # todo lower case\n# TODOS are not markers\n# FIXME: -- python -->\n"},
      {"sub/q.sql", "select 1; -- XXX: sql dashes\n// TODO slashes are not sql\n"},
      {"sub/notes.txt", "// TODO text files are not code\n"},
      {"last.ts", "// TODO\n// TODO:   \n//TODO tight\n"},
  };
  for (const auto& [rel, text] : files) write_text(dir_ / "proj" / rel, text);
  // More files than a batch of the parallel scan: answers stay in path order.
  for (int i = 0; i < 70; ++i) {
    write_text(dir_ / ("proj/many/m" + std::to_string(i) + ".go"), "\n// TODO many " + std::to_string(i) + "\n");
  }

  std::string many;
  std::vector<std::string> names;
  for (int i = 0; i < 70; ++i) names.push_back("m" + std::to_string(i));
  // Sorted as text, because that is the order of the answer: m1 is followed by m10 and m11, and m2
  // only comes after m19.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    // Dropping the leading "m" gives the number written into that file, so path and text are tied
    // together for each entry.
    many += "{\"path\":\"many/" + n + ".go\",\"line\":2,\"marker\":\"TODO\",\"text\":\"many " + n.substr(1) + "\"},";
  }
  const std::string want =
      "{\"report\":{\"loose_checkboxes\":["
      "{\"path\":\"Zeta.md\",\"line\":1,\"text\":\"capital first\",\"completed\":false},"
      "{\"path\":\"both.md\",\"line\":1,\"text\":\"TODO: a box and a marker\",\"completed\":false},"
      "{\"path\":\"crlf.md\",\"line\":1,\"text\":\"crlf item\",\"completed\":false},"
      "{\"path\":\"crlf.md\",\"line\":2,\"text\":\"upper done\",\"completed\":true},"
      "{\"path\":\"crlf.md\",\"line\":6,\"text\":\"indented after fence\",\"completed\":false}],"
      "\"code_comments\":["
      "{\"path\":\"keep.gen.ts\",\"line\":1,\"marker\":\"TODO\",\"text\":\"kept by the later ignore file\"},"
      "{\"path\":\"last.ts\",\"line\":3,\"marker\":\"TODO\",\"text\":\"tight\"}," +
      many +
      "{\"path\":\"sub.rs\",\"line\":1,\"marker\":\"FIXME\",\"text\":\"sub): after code\"},"
      "{\"path\":\"sub/b.rs\",\"line\":1,\"marker\":\"HACK\",\"text\":\"block\"},"
      "{\"path\":\"sub/b.rs\",\"line\":2,\"marker\":\"XXX\",\"text\":\"continuation line\"},"
      "{\"path\":\"sub/c.py\",\"line\":1,\"marker\":\"TODO\",\"text\":\"lower case\"},"
      "{\"path\":\"sub/c.py\",\"line\":3,\"marker\":\"FIXME\",\"text\":\"python\"},"
      "{\"path\":\"sub/q.sql\",\"line\":1,\"marker\":\"XXX\",\"text\":\"sql dashes\"}],"
      "\"stats\":{\"files_scanned\":80,\"files_skipped\":2,\"duplicates_filtered\":1}},\"rewrite\":null}";

  open_file();
  const HistoryAnswer as_file = scan(true, true);
  ASSERT_TRUE(as_file.ok) << as_file.text;
  EXPECT_EQ(as_file.text, want);
  // Only the selection changes and no file does, so any difference in the second answer comes from
  // how the source was found.
  open_folder();
  const HistoryAnswer as_folder = scan(true, true);
  ASSERT_TRUE(as_folder.ok) << as_folder.text;
  EXPECT_EQ(as_folder.text, want);
}

TEST_F(HistoryCommands, ScanProposesAnImportOnlyForAColumnWithFindings) {
  write_text(dir_ / "proj/MIRL.md", kTaskFile);
  write_text(dir_ / "proj/main.rs", "fn main() {}\n// TODO: fix parser\n");
  open_file();
  EXPECT_TRUE(scan(true, true).value.find("rewrite")->is_null());
  // A column is given but both kinds of finding are turned off, so there is nothing to import and
  // no rewrite is offered.
  auto none = scan(false, false, "todo");
  ASSERT_TRUE(none.ok) << none.text;
  EXPECT_TRUE(none.value.find("rewrite")->is_null());

  auto a = scan(true, true, "todo");
  ASSERT_TRUE(a.ok) << a.text;
  const auto& rw = *a.value.find("rewrite");
  ASSERT_TRUE(rw.is_object()) << a.text;
  // The hash is that of the source as scanned. Handing it back to apply_rewrite ties the proposal
  // to this exact text.
  EXPECT_EQ(rw.find("base_hash")->as_string(), mirl::text_hash(kTaskFile));
  const std::string proposed = rw.find("proposed")->as_string();
  // Current text on the left: every line the import adds is "added" with no left line.
  const auto& diff = *rw.find("diff");
  // An import only adds lines. A removed line would mean that existing text had been reformatted.
  EXPECT_EQ(diff.find("removed")->as_uint(), 0u);
  std::string added;
  // Counted separately from the diff's own total, so the two can be checked against each other.
  std::uint64_t added_lines = 0;
  for (const auto& h : diff.find("hunks")->as_array()) {
    if (h.find("kind")->as_string() == "context") continue;
    EXPECT_EQ(h.find("kind")->as_string(), "added");
    EXPECT_TRUE(h.find("left_line")->is_null());
    added += h.find("text")->as_string() + "\n";
    ++added_lines;
  }
  EXPECT_EQ(diff.find("added")->as_uint(), added_lines) << added;
  // Applying the diff's added lines to the current text gives the proposal.
  EXPECT_EQ(proposed.size(), kTaskFile.size() + added.size()) << proposed;
  EXPECT_NE(added.find("fix parser"), std::string::npos) << added;
  // Each imported task records where it was found, as path and line: the marker is on the second
  // line of main.rs.
  EXPECT_NE(added.find("↳ 来源 main.rs:2"), std::string::npos) << added;
}

TEST_F(HistoryCommands, ImportedFindingsLandAsTasksWithOneScanImportRestorePoint) {
  write_text(dir_ / "proj/MIRL.md", kTaskFile);
  write_text(dir_ / "proj/main.rs", "fn main() {}\n\n// TODO: fix parser\n");
  write_text(dir_ / "proj/notes/todo.md", "- [ ] call the vendor\n");
  const fs::path root = open_file();

  auto a = scan(true, true, "todo");
  ASSERT_TRUE(a.ok) << a.text;
  const auto& rw = *a.value.find("rewrite");
  // Proposal and hash go back exactly as the scan gave them, the way a user would confirm a
  // preview. A scan on its own writes nothing.
  auto applied = rewrite(rw.find("proposed")->as_string(), rw.find("base_hash")->as_string(), "scan-import");
  ASSERT_TRUE(applied.ok) << applied.text;

  const std::string text = read_text(root / "MIRL.md");
  EXPECT_EQ(text, rw.find("proposed")->as_string());
  EXPECT_NE(text.find("call the vendor"), std::string::npos);
  EXPECT_NE(text.find("#scan-md"), std::string::npos) << text;
  EXPECT_NE(text.find("#scan-todo"), std::string::npos) << text;
  EXPECT_NE(text.find("↳ 来源 notes/todo.md:1"), std::string::npos) << text;
  EXPECT_NE(text.find("↳ 来源 main.rs:3"), std::string::npos) << text;
  // The board shows the new tasks in the column.
  std::size_t in_todo = 0;
  for (const auto& t : applied.value.find("tasks")->as_array()) {
    const auto* col = t.find("column");
    if (col->is_string() && col->as_string() == "todo") ++in_todo;
  }
  // One task was there before and each of the two findings adds one.
  EXPECT_EQ(in_todo, 3u) << applied.text;

  auto list = call("history_list", json::Value::object());
  ASSERT_TRUE(list.ok) << list.text;
  // The whole import is one write, so it leaves one restore point however many tasks it brings in.
  ASSERT_EQ(list.value.as_array().size(), 1u) << list.text;
  const auto& entry = list.value.as_array()[0];
  EXPECT_EQ(entry.find("op")->as_string(), "scan-import");
  // The blob holds the text from before the import, so restoring it takes out all imported tasks
  // at once.
  EXPECT_EQ(read_text(root / ".mirl/history" / entry.find("blob")->as_string()), kTaskFile);
  // The imported tasks are now known, so a second scan finds only duplicates.
  auto again = scan(true, true);
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(again.value.find("report")->find("stats")->find("duplicates_filtered")->as_uint(), 2u) << again.text;
}

// ---- history_list and history_preview ------------------------------------------------------

TEST_F(HistoryCommands, HistoryListIsNewestFirstInItsKeyOrderAndEmptyAsBrackets) {
  write_text(dir_ / "proj/MIRL.md", kTaskFile);
  const fs::path root = open_file();
  auto empty = call("history_list", json::Value::object());
  ASSERT_TRUE(empty.ok) << empty.text;
  // The history folder does not exist yet, and that is an empty list and not an error.
  EXPECT_EQ(empty.text, "[]");

  const fs::path folder = root / ".mirl/history";
  for (int v = 1; v <= 3; ++v) {
    // The file does not change between these calls, yet each one adds a version: recording does
    // not merge equal contents.
    ASSERT_TRUE(record_restore_point(folder, root / "MIRL.md", "op" + std::to_string(v)));
  }
  // A null source counts as none given, so the project's own source is used.
  auto a = call("history_list", args({{"sourcePath", nullptr}}));
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(listed_versions(), (std::vector<std::uint64_t>{3, 2, 1}));
  const auto& first = a.value.as_array()[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.members()) keys.push_back(k);
  // Compares the order as well as the names, because the keys are read in the order in which they
  // appear in the answer.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "at", "file", "op", "bytes", "blob"}));
  EXPECT_EQ(first.find("file")->as_string(), "MIRL.md");
  EXPECT_EQ(first.find("op")->as_string(), "op3");
  EXPECT_EQ(first.find("bytes")->as_uint(), kTaskFile.size());
  // The version is padded to six digits in the blob name, so version 3 becomes v000003.snap.
  EXPECT_EQ(first.find("blob")->as_string(), "v000003.snap");
}

TEST_F(HistoryCommands, PreviewDiffsTheStoredVersionAgainstTheCurrentFileAndRestoresIt) {
  const std::string stored = kTaskFile;
  const std::string current = kTaskFile + "- [ ] Ship it <!--t:ship01-->\n";
  write_text(dir_ / "proj/MIRL.md", stored);
  const fs::path root = open_file();
  ASSERT_TRUE(record_restore_point(root / ".mirl/history", root / "MIRL.md", "board-add"));
  write_text(root / "MIRL.md", current);

  auto p = call("history_preview", args({{"version", 1u}}));
  ASSERT_TRUE(p.ok) << p.text;
  // The proposal is the old version, while the hash checked next is that of the current file,
  // since that is the text a restore would overwrite.
  EXPECT_EQ(p.value.find("proposed")->as_string(), stored);
  EXPECT_EQ(p.value.find("base_hash")->as_string(), mirl::text_hash(current));
  const auto& diff = *p.value.find("diff");
  // The diff runs from the stored version to the current one. The line that a restore would take
  // away therefore counts as added, with no line number on the left.
  EXPECT_EQ(diff.find("added")->as_uint(), 1u);
  EXPECT_EQ(diff.find("removed")->as_uint(), 0u);
  std::vector<std::string> changed;
  for (const auto& h : diff.find("hunks")->as_array()) {
    if (h.find("kind")->as_string() == "context") continue;
    EXPECT_EQ(h.find("kind")->as_string(), "added");
    EXPECT_TRUE(h.find("left_line")->is_null());
    // The line's number in the current file: after every stored line.
    EXPECT_EQ(h.find("right_line")->as_uint(), static_cast<std::uint64_t>(std::count(stored.begin(), stored.end(), '\n')) + 1);
    changed.push_back(h.find("text")->as_string());
  }
  EXPECT_EQ(changed, (std::vector<std::string>{"- [ ] Ship it <!--t:ship01-->"}));

  auto restored = rewrite(stored, p.value.find("base_hash")->as_string(), "restore");
  ASSERT_TRUE(restored.ok) << restored.text;
  EXPECT_EQ(read_text(root / "MIRL.md"), stored);
  auto list = call("history_list", json::Value::object());
  ASSERT_EQ(list.value.as_array().size(), 2u) << list.text;
  const auto& newest = list.value.as_array()[0];
  EXPECT_EQ(newest.find("op")->as_string(), "restore");
  // A restore first keeps the text it replaces, so it can be undone in the same way.
  EXPECT_EQ(read_text(root / ".mirl/history" / newest.find("blob")->as_string()), current);

  // The file already equals the proposal by now, yet the old hash is refused. The hash is checked
  // before any comparison that would find nothing to change.
  auto twice = rewrite(stored, p.value.find("base_hash")->as_string(), "restore");
  EXPECT_FALSE(twice.ok);
  EXPECT_EQ(twice.text, "optimistic lock failed: file changed since it was read; rebase required");
  EXPECT_EQ(listed_versions(), (std::vector<std::uint64_t>{2, 1}));
}

// The restore point an adoption left holds the checklist as it was: restoring
// it gives the person that file back, unmanaged again.
TEST_F(HistoryCommands, RestoringTheVersionBeforeAnAdoptionLeavesTheFileUnmanaged) {
  const std::string checklist = "# Notes\n\n- [ ] buy milk\n- [x] call back\n";
  write_text(dir_ / "proj/MIRL.md", checklist);
  open_folder();
  // Previewed first because apply_adopt takes the hash of the text that was shown, just as a
  // rewrite does.
  auto preview = call("preview_adopt", args({{"sourcePath", "MIRL.md"}}));
  ASSERT_TRUE(preview.ok) << preview.text;
  auto adopted = call("apply_adopt",
                      args({{"sourcePath", "MIRL.md"}, {"baseHash", preview.value.find("base_hash")->as_string()}}));
  ASSERT_TRUE(adopted.ok) << adopted.text;
  const std::string managed = read_text(dir_ / "proj/MIRL.md");
  // Ensures that adoption really changed the file. Otherwise the restore below would prove
  // nothing.
  ASSERT_NE(managed, checklist);

  auto list = call("history_list", args({{"sourcePath", "MIRL.md"}}));
  ASSERT_TRUE(list.ok) << list.text;
  ASSERT_EQ(list.value.as_array().size(), 1u);
  EXPECT_EQ(list.value.as_array()[0].find("op")->as_string(), "adopt");
  auto p = call("history_preview", args({{"version", 1u}, {"sourcePath", "MIRL.md"}}));
  ASSERT_TRUE(p.ok) << p.text;
  EXPECT_EQ(p.value.find("proposed")->as_string(), checklist);

  // The checklist is no task file, and a rewrite to such a text is normally refused. It is
  // accepted here because it is a stored version of this same file.
  auto restored = rewrite(checklist, p.value.find("base_hash")->as_string(), "restore", "MIRL.md");
  ASSERT_TRUE(restored.ok) << restored.text;
  EXPECT_EQ(read_text(dir_ / "proj/MIRL.md"), checklist);
  const auto& sources = restored.value.find("sources")->as_array();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].find("status")->as_string(), "unmanaged");
  // The managed text is kept as a restore point of its own, and the source
  // can be adopted again.
  std::vector<std::string> blobs;
  // Looks through the blobs on disk. The order of a directory listing is not defined, so the texts
  // are collected and then searched.
  for (const auto& entry : fs::directory_iterator(dir_ / "proj/.mirl/history")) {
    if (entry.path().extension() == ".snap") blobs.push_back(read_text(entry.path()));
  }
  EXPECT_NE(std::find(blobs.begin(), blobs.end(), managed), blobs.end());
  auto again = call("preview_adopt", args({{"sourcePath", "MIRL.md"}}));
  ASSERT_TRUE(again.ok) << again.text;
  // Adopting the same checklist again gives the same bytes as the first time, so the result
  // depends only on the text.
  EXPECT_EQ(again.value.find("proposed")->as_string(), managed);

  // A checklist that is no version of the file is still refused as before.
  write_text(dir_ / "proj/MIRL.md", kTaskFile);
  open_file();
  // The hash is correct here, so the refusal can only come from the proposed text.
  auto other = rewrite("- [ ] never stored\n", mirl::text_hash(kTaskFile), "restore");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.text, "not a MIRL.md task file: missing frontmatter with mirl-spec: 1");
  EXPECT_EQ(read_text(dir_ / "proj/MIRL.md"), kTaskFile);
}

TEST_F(HistoryCommands, PreviewVersionArgumentAndMissingVersion) {
  write_text(dir_ / "proj/MIRL.md", kTaskFile);
  open_file();
  // The first two fail while the arguments are read, before any version is looked up. Version 9
  // has a valid type and fails only because the history has no such entry.
  const std::pair<json::Value, std::string> cases[] = {
      {json::Value(-1), "invalid args `version` for command `history_preview`: invalid value: integer `-1`, expected u64"},
      {json::Value(1.5),
       "invalid args `version` for command `history_preview`: invalid type: floating point `1.5`, expected u64"},
      {json::Value(9u), "history version 9 not found"},
  };
  for (const auto& [version, message] : cases) {
    auto a = call("history_preview", args({{"version", version}}));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, message);
  }
}

// An index left out of order by another writer: version 9 above version 2,
// blobs up to version 4 and none of version 9.
TEST_F(HistoryCommands, WritesAfterAnOutOfOrderIndexNeverReuseItsHighestVersion) {
  write_text(dir_ / "proj/MIRL.md", kTaskFile);
  const fs::path root = open_file();
  const fs::path folder = root / ".mirl/history";
  auto entry = [](std::uint64_t v) {
    return mirl::history::history_index_line(
        {v, "2026-01-01T00:00:00+00:00", "MIRL.md", "board-move", kTaskFile.size(), mirl::history::history_blob_name(v)});
  };
  // The highest version is on the first line and not the last. Taking the last line plus one would
  // give 3, whose blob already exists, so numbering has to start from the highest entry.
  write_text(folder / "index.jsonl", entry(9) + entry(2));
  for (std::uint64_t v = 1; v <= 4; ++v) write_text(folder / mirl::history::history_blob_name(v), kTaskFile);

  std::string text = kTaskFile;
  for (int k = 0; k < 5; ++k) {
    // Each round builds on the text the previous one wrote and sends its hash, so all five writes
    // pass the check and each stores the text it replaces.
    const std::string next = text + "- [ ] write " + std::to_string(k) + " <!--t:wrt00" + std::to_string(k) + "-->\n";
    auto a = rewrite(next, mirl::text_hash(text), "restore");
    ASSERT_TRUE(a.ok) << a.text;
    text = next;
  }
  // Five writes after version 9 give 10 to 14. The list is sorted by version: the index has 9
  // before 2, so simply reversing its lines would put 2 ahead of 9.
  EXPECT_EQ(listed_versions(), (std::vector<std::uint64_t>{14, 13, 12, 11, 10, 9, 2}));
  EXPECT_FALSE(fs::exists(folder / "v000009.snap"));
  // Version 9 is the old entry, whose blob is missing; not a new restore point.
  auto nine = call("history_preview", args({{"version", 9u}}));
  EXPECT_FALSE(nine.ok);
  // Only the start of the message is compared, because the rest comes from the operating system
  // and may vary.
  EXPECT_EQ(nine.text.rfind("I/O error for " + (folder / "v000009.snap").string() + ": ", 0), 0u) << nine.text;
  auto ten = call("history_preview", args({{"version", 10u}}));
  ASSERT_TRUE(ten.ok) << ten.text;
  // Version 10 was made by the first of the five writes, so it holds the text from before it.
  EXPECT_EQ(ten.value.find("proposed")->as_string(), kTaskFile);
}

// ---- the history of a task file that no longer reads as one ---------------------------------

// The ways a managed file breaks: a merge left its markers, an edit broke the
// frontmatter, a write was cut inside a task's ID.
struct BrokenFile {
  // Shown by SCOPED_TRACE to tell which case failed.
  const char* name;
  std::string text;
};

std::vector<BrokenFile> broken_files() {
  // Two characters before the ID lies its "t:" prefix, so the text ends in an open "<!--" with no
  // final newline. It is the only case here without one.
  const std::string cut = kTaskFile.substr(0, kTaskFile.find("abc123") - 2);
  return {
      {"conflict marker", kTaskFile + "<<<<<<< HEAD\n- [ ] mine <!--t:mine01-->\n=======\n- [ ] theirs <!--t:thei01-->\n>>>>>>> other\n"},
      {"bad frontmatter", "---\nmirl-spec: [1\n" + kTaskFile.substr(std::string("---\nmirl-spec: 1\n").size())},
      {"cut ID", cut},
      {"twice the same ID", kTaskFile + "- [ ] copy <!--t:abc123-->\n"},
  };
}

TEST_F(HistoryCommands, ABrokenFilesHistoryIsListedPreviewedAndRestored) {
  for (const BrokenFile& broken : broken_files()) {
    SCOPED_TRACE(broken.name);
    // Starts each case from an empty project. History left by the case before would change the
    // version numbers checked below.
    fs::remove_all(dir_ / "proj");
    write_text(dir_ / "proj/MIRL.md", kTaskFile);
    const fs::path root = open_folder();
    ASSERT_TRUE(record_restore_point(root / ".mirl/history", root / "MIRL.md", "board-add"));
    write_text(root / "MIRL.md", broken.text);

    // Listed with the source named and with the project's only source.
    for (auto source : {json::Value("MIRL.md"), json::Value(nullptr)}) {
      auto list = call("history_list", args({{"sourcePath", source}}));
      ASSERT_TRUE(list.ok) << list.text;
      ASSERT_EQ(list.value.as_array().size(), 1u) << list.text;
      EXPECT_EQ(list.value.as_array()[0].find("op")->as_string(), "board-add");
    }

    auto p = call("history_preview", args({{"version", 1u}, {"sourcePath", "MIRL.md"}}));
    ASSERT_TRUE(p.ok) << p.text;
    EXPECT_EQ(p.value.find("proposed")->as_string(), kTaskFile);
    // The hash covers the broken bytes as they are on disk, so a restore can be guarded although
    // the file does not parse.
    EXPECT_EQ(p.value.find("base_hash")->as_string(), mirl::text_hash(broken.text));
    // Left the stored version, right the broken text as it stands.
    std::string left, right;
    // Rebuilds both texts from the hunks: a context line has numbers on both sides and goes into
    // each. This works only because the diff carries every line of both texts, not just the
    // changed ones.
    for (const auto& h : p.value.find("diff")->find("hunks")->as_array()) {
      const std::string line = h.find("text")->as_string() + "\n";
      if (!h.find("left_line")->is_null()) left += line;
      if (!h.find("right_line")->is_null()) right += line;
    }
    EXPECT_EQ(left, kTaskFile);
    // Each line gets a newline as it is collected, so the cut file, which ends without one, is
    // compared with one added.
    EXPECT_EQ(right, broken.text.back() == '\n' ? broken.text : broken.text + "\n");

    auto restored = rewrite(kTaskFile, p.value.find("base_hash")->as_string(), "restore", "MIRL.md", root.string());
    ASSERT_TRUE(restored.ok) << restored.text;
    EXPECT_EQ(read_text(root / "MIRL.md"), kTaskFile);
    const auto& sources = restored.value.find("sources")->as_array();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].find("status")->as_string(), "managed") << restored.text;
    // The broken bytes became a restore point of their own.
    EXPECT_EQ(listed_versions(), (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(read_text(root / ".mirl/history/v000002.snap"), broken.text);
  }
}

// The stored versions are what the person needs once an outside save took
// the file past the read limit or left bytes that are not UTF-8 in it, or the
// file was deleted: listed, previewed and restored all the same.
TEST_F(HistoryCommands, StoredVersionsAreReachedPastTheReadLimitOverBadBytesAndAfterADelete) {
  // Grown to just over 2,097,152 bytes, so the file is past the limit whatever the length of the
  // task file in front.
  std::string filler;
  while (filler.size() <= 2'097'152) filler += "- filler line of an outside save that went on and on\n";
  const struct {
    const char* name;
    std::optional<std::string> text;  // none: deleted
  } cases[] = {
      {"past the read limit", kTaskFile + filler},
      {"not UTF-8", kTaskFile + "- [ ] bad \xff\xfe bytes <!--t:bad001-->\n"},
      {"deleted", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "proj");
    write_text(dir_ / "proj/MIRL.md", kTaskFile);
    const fs::path root = open_folder();
    ASSERT_TRUE(record_restore_point(root / ".mirl/history", root / "MIRL.md", "board-add"));
    if (c.text) {
      write_text(root / "MIRL.md", *c.text);
    } else {
      fs::remove(root / "MIRL.md");
    }

    for (auto source : {json::Value("MIRL.md"), json::Value(nullptr)}) {
      auto list = call("history_list", args({{"sourcePath", source}}));
      ASSERT_TRUE(list.ok) << list.text;
      ASSERT_EQ(list.value.as_array().size(), 1u) << list.text;
    }
    auto p = call("history_preview", args({{"version", 1u}, {"sourcePath", "MIRL.md"}}));
    ASSERT_TRUE(p.ok) << p.text;
    EXPECT_EQ(p.value.find("proposed")->as_string(), kTaskFile);
    // A deleted file is hashed as empty text, so its restore uses the same check as the others.
    EXPECT_EQ(p.value.find("base_hash")->as_string(), mirl::text_hash(c.text.value_or("")));

    auto restored = rewrite(kTaskFile, p.value.find("base_hash")->as_string(), "restore", "MIRL.md", root.string());
    ASSERT_TRUE(restored.ok) << restored.text;
    EXPECT_EQ(read_text(root / "MIRL.md"), kTaskFile);
    const auto& sources = restored.value.find("sources")->as_array();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].find("status")->as_string(), "managed") << restored.text;
    if (c.text) {
      // What the file held became a restore point of its own.
      EXPECT_EQ(listed_versions(), (std::vector<std::uint64_t>{2, 1}));
      EXPECT_EQ(read_text(root / ".mirl/history/v000002.snap"), *c.text);
    } else {
      // There was no text to keep when the deleted file came back, so the history gains no second
      // version.
      EXPECT_EQ(listed_versions(), (std::vector<std::uint64_t>{1}));
    }
  }
}

// A file deleted after the preview and made again before the restore is
// left as it was made.
TEST_F(HistoryCommands, ADeletedFileMadeAgainBeforeTheRestoreIsLeftAlone) {
  write_text(dir_ / "proj/MIRL.md", kTaskFile);
  const fs::path root = open_folder();
  ASSERT_TRUE(record_restore_point(root / ".mirl/history", root / "MIRL.md", "board-add"));
  fs::remove(root / "MIRL.md");
  auto p = call("history_preview", args({{"version", 1u}, {"sourcePath", "MIRL.md"}}));
  ASSERT_TRUE(p.ok) << p.text;
  const std::string made = "---\nmirl-spec: 1\n---\n\n## Todo\n\n- [ ] made anew <!--t:new001-->\n";
  write_text(root / "MIRL.md", made);
  // The hash in the preview stands for empty text because the file was gone. The new file no
  // longer matches it, so the restore is refused and does not overwrite it.
  auto restored = rewrite(kTaskFile, p.value.find("base_hash")->as_string(), "restore", "MIRL.md", root.string());
  ASSERT_FALSE(restored.ok);
  EXPECT_EQ(restored.text, "optimistic lock failed: file changed since it was read; rebase required");
  EXPECT_EQ(read_text(root / "MIRL.md"), made);
}

TEST_F(HistoryCommands, ABrokenFileTakesOnlyAVersionOfItsOwnHistoryThatReadsAsATaskFile) {
  const std::string refused = "operation would create an invalid task line: source is read-only; adopt it before writing";
  // Takes the first case, the conflict marker, so the order of that list matters: the error
  // expected further down names the marker.
  const std::string broken = broken_files()[0].text;
  write_text(dir_ / "proj/MIRL.md", broken);
  const fs::path root = open_file();

  // Never managed as far as its history knows: nothing to list or restore.
  EXPECT_EQ(call("history_list", args({{"sourcePath", "MIRL.md"}})).text, refused);
  EXPECT_EQ(call("history_preview", args({{"version", 1u}, {"sourcePath", "MIRL.md"}})).text, refused);
  EXPECT_EQ(rewrite(kTaskFile, mirl::text_hash(broken), "restore", "MIRL.md").text, refused);
  // The file was opened by name, yet without a path in the call it is not picked as a source while
  // it is broken and has no history.
  EXPECT_EQ(call("history_list", json::Value::object()).text, "operation would create an invalid task line: 请先选择来源文件");
  EXPECT_EQ(read_text(root / "MIRL.md"), broken);

  // Its history: a good version, then the broken bytes themselves.
  write_text(root / "MIRL.md", kTaskFile);
  ASSERT_TRUE(record_restore_point(root / ".mirl/history", root / "MIRL.md", "board-add"));
  write_text(root / "MIRL.md", broken);
  ASSERT_TRUE(record_restore_point(root / ".mirl/history", root / "MIRL.md", "board-edit"));
  // Differs from both stored versions, so the current text is in neither of them and its hash
  // tells it from the broken version.
  const std::string worse = broken + "<<<<<<< HEAD\n";
  write_text(root / "MIRL.md", worse);
  // Taken before the attempts so that each refusal can be shown to leave no restore point behind.
  const std::string index = read_text(root / ".mirl/history/index.jsonl");

  struct Attempt {
    const char* name;
    std::string proposed, base_hash, op, error;
  };
  const Attempt attempts[] = {
      // Not a version of its history, though a good task file.
      {"other text", kTaskFile + "- [ ] new <!--t:new001-->\n", mirl::text_hash(worse), "restore", refused},
      {"scan import", kTaskFile + "- [ ] new <!--t:new001-->\n", mirl::text_hash(worse), "scan-import", refused},
      // A version of its history that is broken too.
      {"broken version", broken, mirl::text_hash(worse), "restore",
       "git conflict marker found on line " + std::to_string(std::count(kTaskFile.begin(), kTaskFile.end(), '\n') + 1) +
           "; file is read-only"},
      {"stale preview", kTaskFile, mirl::text_hash(broken), "restore",
       "optimistic lock failed: file changed since it was read; rebase required"},
  };
  for (const Attempt& a : attempts) {
    auto answer = rewrite(a.proposed, a.base_hash, a.op);
    EXPECT_FALSE(answer.ok) << a.name;
    EXPECT_EQ(answer.text, a.error) << a.name;
    EXPECT_EQ(read_text(root / "MIRL.md"), worse) << a.name;
    EXPECT_EQ(read_text(root / ".mirl/history/index.jsonl"), index) << a.name;
  }

  // The good version goes back.
  auto p = call("history_preview", args({{"version", 1u}}));
  ASSERT_TRUE(p.ok) << p.text;
  auto ok = rewrite(p.value.find("proposed")->as_string(), p.value.find("base_hash")->as_string(), "restore");
  ASSERT_TRUE(ok.ok) << ok.text;
  EXPECT_EQ(read_text(root / "MIRL.md"), kTaskFile);
  // Version 3 is the text with the extra marker, kept by the restore that replaced it. The refused
  // attempts used up no numbers.
  EXPECT_EQ(listed_versions(), (std::vector<std::uint64_t>{3, 2, 1}));
}

TEST_F(HistoryCommands, ABrokenFileInAProjectOfSeveralSourcesIsReachedByItsPath) {
  write_text(dir_ / "proj/MIRL.md", kTaskFile);
  const std::string plan = "---\nmirl-spec: 1\ncolumns:\n  - {id: plan, name: Plan}\n---\n\n## Plan\n\n- [ ] p <!--t:plan01-->\n";
  write_text(dir_ / "proj/docs/plan.md", plan);
  const fs::path root = open_folder();
  // The history of a source lies beside that source, so this one goes below docs and not in the
  // project root.
  ASSERT_TRUE(record_restore_point(root / "docs/.mirl/history", root / "docs/plan.md", "board-add"));
  // Dropping the last eight bytes leaves the line ending in "<!--t:pl", a task ID that is never
  // closed.
  const std::string cut = plan.substr(0, plan.size() - 8);
  write_text(root / "docs/plan.md", cut);

  // Which source is meant must still be said.
  EXPECT_EQ(call("history_list", json::Value::object()).text, "operation would create an invalid task line: 请先选择来源文件");
  auto list = call("history_list", args({{"sourcePath", "docs/plan.md"}}));
  ASSERT_TRUE(list.ok) << list.text;
  EXPECT_EQ(list.value.as_array().size(), 1u);
  auto p = call("history_preview", args({{"version", 1u}, {"sourcePath", "docs/plan.md"}}));
  ASSERT_TRUE(p.ok) << p.text;
  auto ok = rewrite(p.value.find("proposed")->as_string(), p.value.find("base_hash")->as_string(), "restore",
                    "docs/plan.md");
  ASSERT_TRUE(ok.ok) << ok.text;
  EXPECT_EQ(read_text(root / "docs/plan.md"), plan);
  // The other source must stay as it was, since the restore named only docs/plan.md.
  EXPECT_EQ(read_text(root / "MIRL.md"), kTaskFile);
}

// ---- apply_rewrite ---------------------------------------------------------------------------

TEST_F(HistoryCommands, OperationNameCannotForgeAnIndexLine) {
  write_text(dir_ / "proj/MIRL.md", kTaskFile);
  const fs::path root = open_file();
  // Closes the quoted value and the object, then adds a line break and a complete entry for
  // version 99. Written without escaping, it would end up as a second line of the index.
  const std::string op =
      "x\"}\n{\"version\":99,\"at\":\"\",\"file\":\"MIRL.md\",\"op\":\"\",\"bytes\":0,\"blob\":\"v000099.snap\"}";
  auto a = rewrite(kTaskFile + "- [ ] new <!--t:new001-->\n", mirl::text_hash(kTaskFile), op);
  ASSERT_TRUE(a.ok) << a.text;

  const std::string index = read_text(root / ".mirl/history/index.jsonl");
  // One newline means one entry: the line break in the name was escaped. The next checks show that
  // the name still reads back unchanged and that version 99 is not listed.
  EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), 1) << index;
  auto list = call("history_list", json::Value::object());
  ASSERT_TRUE(list.ok) << list.text;
  ASSERT_EQ(list.value.as_array().size(), 1u) << list.text;
  EXPECT_EQ(list.value.as_array()[0].find("op")->as_string(), op);
  EXPECT_EQ(listed_versions(), (std::vector<std::uint64_t>{1}));
}

TEST_F(HistoryCommands, AFileChangedAfterThePreviewIsRefusedAndLeftAlone) {
  write_text(dir_ / "proj/MIRL.md", kTaskFile);
  const fs::path root = open_file();
  ASSERT_TRUE(record_restore_point(root / ".mirl/history", root / "MIRL.md", "adopt"));
  auto p = call("history_preview", args({{"version", 1u}}));
  ASSERT_TRUE(p.ok) << p.text;
  const std::string other = kTaskFile + "- [ ] from another program <!--t:other1-->\n";
  write_text(root / "MIRL.md", other);
  const std::string index_before = read_text(root / ".mirl/history/index.jsonl");

  auto a = rewrite(p.value.find("proposed")->as_string(), p.value.find("base_hash")->as_string(), "restore");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "optimistic lock failed: file changed since it was read; rebase required");
  EXPECT_EQ(read_text(root / "MIRL.md"), other);
  // A restore point belongs to a write that takes place, so a refused one must leave the index as
  // it was.
  EXPECT_EQ(read_text(root / ".mirl/history/index.jsonl"), index_before);
}

TEST_F(HistoryCommands, WithNoProjectOpenEveryCommandSaysSo) {
  const std::string none = "no project is open";
  EXPECT_EQ(call("history_list", json::Value::object()).text, none);
  EXPECT_EQ(call("history_preview", args({{"version", 1u}})).text, none);
  EXPECT_EQ(scan(true, true).text, none);
  EXPECT_EQ(rewrite("x", "0000000000000000", "restore").text, none);
  // With a project path given, the comparison with the open project comes first, so the answer is
  // the mismatch and not the missing project.
  EXPECT_EQ(rewrite("x", "0000000000000000", "restore", std::nullopt, "/some/project").text,
            "project changed since rewrite preview; review the source again");
}

TEST_F(HistoryCommands, ExpectedProjectIsComparedByPath) {
  write_text(dir_ / "proj/MIRL.md", kTaskFile);
  // Has the same text as the opened project, so the hash would match in both and only the path can
  // tell them apart.
  write_text(dir_ / "elsewhere/MIRL.md", kTaskFile);
  const fs::path root = open_file();
  const std::string proposed = kTaskFile + "- [ ] added <!--t:add001-->\n";
  auto other = rewrite(proposed, mirl::text_hash(kTaskFile), "restore", std::nullopt, fs::canonical(dir_ / "elsewhere").string());
  EXPECT_EQ(other.text, "project changed since rewrite preview; review the source again");
  EXPECT_EQ(read_text(root / "MIRL.md"), kTaskFile);
  // The trailing slash makes this a different string for the same folder, and it must still be
  // accepted.
  auto same = rewrite(proposed, mirl::text_hash(kTaskFile), "restore", std::nullopt, root.string() + "/");
  ASSERT_TRUE(same.ok) << same.text;
  EXPECT_EQ(read_text(root / "MIRL.md"), proposed);
}

TEST_F(HistoryCommands, RewriteOfAnotherSourceAnswersTheProjectBoard) {
  write_text(dir_ / "proj/MIRL.md", kTaskFile);
  const std::string plan = "---\nmirl-spec: 1\ncolumns:\n  - {id: plan, name: Plan}\n---\n\n## Plan\n\n- [ ] p <!--t:plan01-->\n";
  write_text(dir_ / "proj/docs/plan.md", plan);
  const fs::path root = open_folder();
  const std::string proposed = plan + "- [ ] q <!--t:plan02-->\n";

  // No source given with two in the project: the write has none to go to.
  auto unnamed = rewrite(proposed, mirl::text_hash(plan), "restore");
  EXPECT_EQ(unnamed.text, "operation would create an invalid task line: 请先选择来源文件");

  auto a = rewrite(proposed, mirl::text_hash(plan), "restore", "docs/plan.md");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(read_text(root / "docs/plan.md"), proposed);
  EXPECT_EQ(read_text(root / "MIRL.md"), kTaskFile);
  // Writing to docs/plan.md does not select it: the project stays open as a folder, and the answer
  // is the board of all its sources.
  EXPECT_TRUE(a.value.find("selected_source")->is_null());
  std::vector<std::string> columns;
  for (const auto& c : a.value.find("columns")->as_array()) {
    // Joins source and column ID, because an ID alone does not say which of the two files a column
    // comes from.
    columns.push_back(c.find("source_path")->as_string() + "#" + c.find("id")->as_string());
  }
  EXPECT_EQ(columns, (std::vector<std::string>{"MIRL.md#todo", "MIRL.md#done", "docs/plan.md#plan"}));
  // The restore point sits beside the rewritten file.
  EXPECT_TRUE(fs::exists(root / "docs/.mirl/history/index.jsonl"));
  // The root has no history at all, so nothing was recorded for the source that was not touched.
  EXPECT_FALSE(fs::exists(root / ".mirl/history/index.jsonl"));
}

TEST_F(HistoryCommands, IdenticalProposalWritesNothing) {
  write_text(dir_ / "proj/MIRL.md", kTaskFile);
  const fs::path root = open_file();
  // Comparing the text could not show a write of the same bytes, so the modification time is
  // compared instead.
  const auto before = fs::last_write_time(root / "MIRL.md");
  auto a = rewrite(kTaskFile, mirl::text_hash(kTaskFile), "restore");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(fs::last_write_time(root / "MIRL.md"), before);
  // Nothing is replaced, so there is nothing to restore, and not even the folder is created.
  EXPECT_FALSE(fs::exists(root / ".mirl/history"));
  EXPECT_TRUE(a.value.find("selected_source")->is_null()) << a.text;  // none was requested
}

}  // namespace
