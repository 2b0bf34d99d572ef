// Quick captures over a real reading library in a scratch folder, and the
// one-off migration of the legacy inbox file.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "commands/reading_commands.hpp"
#include "commands/routes.hpp"
#include "lib/states.hpp"
#include "mirl/clock.hpp"
#include "mirl/desktop.hpp"
#include "mirl/json.hpp"
#include "mirl/reading/clock.hpp"
#include "mirl/reading/notes.hpp"
#include "ai_tasks.hpp"
#include "project_service.hpp"
#include "reading/captures.hpp"
#include "reading/records_json.hpp"
#include "support/command_call.hpp"
#include "support/dispatch_runner.hpp"
#include "support/killed_child.hpp"
#include "support/reading_seed.hpp"
#include "support/scratch_dir.hpp"

namespace capture_library_test {
namespace {

namespace fs = std::filesystem;
namespace json = mirl::json;
using namespace std::chrono;
using namespace mirl::desktop;
using mirl::desktop::testing::answer_lines;
using mirl::desktop::testing::call_command;
using mirl::desktop::testing::DispatchSandbox;
using mirl::desktop::testing::read_text;
using mirl::desktop::testing::ScratchDir;
using mirl::desktop::testing::write_text;

mirl::UtcTime at_ms(std::int64_t ms) { return mirl::UtcTime(milliseconds(ms)); }

// Milliseconds are cut to the second below, also before the epoch: -1 gives 23:59:59 of the day
// before, where cutting towards zero would give 00:00:00. At the top, 999 ms are dropped, not
// rounded up. The last time written as such is the end of year 9999; one millisecond more, like
// both extremes of the type, gives the text of the epoch.
TEST(CaptureTime, WholeSecondsInUtcFlooredTowardsThePast) {
  const struct {
    std::int64_t ms;
    const char* want;
  } cases[] = {
      {1'700'000'000'999, "2023-11-14T22:13:20Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-1000, "1969-12-31T23:59:59Z"},
      {-1001, "1969-12-31T23:59:58Z"},
      {0, "1970-01-01T00:00:00Z"},
      {1'714'552'200'000, "2024-05-01T08:30:00Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59Z"},
      {253'402'300'800'000, "1970-01-01T00:00:00Z"},  // year 10000
      {INT64_MIN, "1970-01-01T00:00:00Z"},
      {INT64_MAX, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_time_text(c.ms), c.want) << c.ms;
}

// A library in a scratch folder, its clock settable.
class CaptureLibrary : public ::testing::Test {
 protected:
  // The store here is just a path; no folder is created until something is written, which the
  // migration tests rely on. The reading clock is set for the whole process, so notes added
  // through the library and through the service carry the same controlled time.
  CaptureLibrary() {
    state_.store = mirl::reading::ReadingStore{dir_ / "reading", {}};
    mirl::reading::set_reading_clock(clock_);
    clock_->set_now(at_ms(1'700'000'000'999));
  }
  // Resets the process-wide clock, so that tests which run later don't go on with the time of this
  // one.
  ~CaptureLibrary() override { mirl::reading::set_reading_clock(nullptr); }

  const mirl::reading::ReadingStore& store() const { return *state_.store; }
  // Adds the note through the library and not through the capture service, so a test of the
  // service starts from data the service didn't write. A failure is recorded and gives an empty
  // ID.
  std::string note(std::string_view text) {
    auto n = mirl::reading::append_note(store(), text);
    EXPECT_TRUE(n.has_value());
    return n ? n->article.id : std::string();
  }
  // Replaces the note's context with this reason. The triaged mark is read from there, so tests
  // can write texts that equal the mark or merely resemble it.
  void set_reason(const std::string& id, std::string reason) {
    mirl::reading::ReadingContextInput ctx{std::move(reason), "", "", "", "NONE"};
    ASSERT_TRUE(mirl::reading::update_context(store(), id, ctx).has_value());
  }
  // An article r1 of kind 'article'.
  void add_article() { mirl::desktop::testing::seed_article(store().root, "r1", "Art", 0); }
  // Goes through the capture service, so articles and triaged notes are left out; the library's
  // own list would include both.
  std::vector<std::string> listed_ids() {
    auto list = service_.run_capture_list(state_);
    EXPECT_TRUE(list.has_value()) << list.error();
    std::vector<std::string> ids;
    if (list) {
      for (const auto& c : *list) ids.push_back(c.id);
    }
    return ids;
  }

  ScratchDir dir_;
  // Held as a shared pointer because the library and the services under test use the same clock;
  // one set_now moves the time for all of them. The constructor replaces the date given here with
  // an exact instant.
  std::shared_ptr<mirl::FakeClock> clock_ =
      std::make_shared<mirl::FakeClock>(mirl::LocalDate{std::chrono::year(2023), std::chrono::month(11), std::chrono::day(14)});
  ReadingState state_;
  LibraryCaptureService service_;
};

TEST_F(CaptureLibrary, AppendTrimsAndListsNewestFirst) {
  auto first = service_.run_capture_append(state_, "  word  ");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->capture.text, "word");
  EXPECT_EQ(first->capture.created_at, "2023-11-14T22:13:20Z");
  // A later time makes newest first a definite order. The two notes are a little under a minute
  // apart and read 22:13:20 and 22:14:20.
  clock_->set_now(at_ms(1'700'000'060'000));
  auto second = service_.run_capture_append(state_, "second");
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->captures.has_value());
  ASSERT_EQ(second->captures->size(), 2U);
  // Compares whole captures, so the list must agree with the append's answer on ID, time and text.
  EXPECT_EQ((*second->captures)[0], second->capture);
  EXPECT_EQ((*second->captures)[1], first->capture);
  EXPECT_EQ((*second->captures)[0].created_at, "2023-11-14T22:14:20Z");

  // The last text is an ideographic space: blank means more than ASCII white space, and such a
  // note is refused as well.
  for (const char* blank : {"", " \n", "\u3000"}) {
    auto refused = service_.run_capture_append(state_, blank);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "随记内容为空");
  }
  EXPECT_EQ(listed_ids().size(), 2U);
}

TEST_F(CaptureLibrary, OnlyTheTriagedMarkHidesANote) {
  const std::string plain = note("plain");
  const std::string triage = note("short reason");
  const std::string triaged = note("sorted");
  const std::string marked = note("marked");
  // The reason "triage" is close to the mark but isn't one, so its note stays listed; "triaged →
  // Next" is one and hides its note.
  set_reason(triage, "triage");
  set_reason(triaged, "triaged → Next");
  ASSERT_TRUE(service_.mark_capture_triaged(state_, marked, "已分拣").has_value());
  add_article();
  // The four notes were added at the same clock time, so no order between them is assumed; both
  // sides are sorted before the comparison.
  auto ids = listed_ids();
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> want = {plain, triage};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);
  // A sorted note is still readable.
  auto text = service_.read_capture(state_, marked);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "marked");
  // The entry r1 exists, but as an article. Marking works on notes alone and reports it as not
  // found.
  auto gone = service_.mark_capture_triaged(state_, "r1", "x");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "阅读记录不存在: r1");
}

TEST_F(CaptureLibrary, ArticlesAreDeletedButNotReadAsCaptures) {
  add_article();
  const std::string kept = note("kept");
  // Reading a capture tells two failures apart: an entry of another kind and an ID that doesn't
  // exist.
  auto read = service_.read_capture(state_, "r1");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "该条目不是随记: r1");
  read = service_.read_capture(state_, "none");
  EXPECT_EQ(read.error(), "阅读记录不存在: none");

  // Deleting takes any entry of the library, articles included, and answers the captures that
  // remain.
  auto left = service_.run_capture_delete(state_, "r1");
  ASSERT_TRUE(left.has_value()) << left.error();
  ASSERT_EQ(left->size(), 1U);
  EXPECT_EQ((*left)[0].id, kept);
  EXPECT_FALSE(mirl::reading::get_article(store(), "r1").has_value());
  auto again = service_.run_capture_delete(state_, "r1");
  EXPECT_EQ(again.error(), "阅读记录不存在: r1");
}

// The list read after the append fails: the note is stored all the same.
class ListFailsAfterAppend : public LibraryCaptureService {
 public:
  bool fail = false;
  // The append gets the list for its answer through this virtual method, so the override can fail
  // that step after the note has been stored.
  std::expected<CaptureList, std::string> run_capture_list(ReadingState& state) override {
    if (fail) return std::unexpected(std::string("database is locked"));
    return LibraryCaptureService::run_capture_list(state);
  }
};

TEST_F(CaptureLibrary, AppendAnswersTheCaptureWithTheListOrItsError) {
  auto service = std::make_shared<ListFailsAfterAppend>();
  auto states = std::make_shared<commands::StateRegistry>();
  // A copy of the state names the same store folder, so notes appended through the dispatcher show
  // up in listed_ids, which reads through state_.
  auto reading = std::make_shared<ReadingState>(state_);
  states->manage(commands::StateKind::Reading, reading);
  states->manage(commands::StateKind::App, std::make_shared<AppState>());
  commands::Dispatcher d(commands::DesktopHandle(states, std::make_shared<commands::EventQueue>()));
  commands::route_commands(d);
  // Routed last, so the capture commands reach this service and not the one set up by
  // route_commands.
  commands::route_reading_commands(d, service);

  auto a = call_command(d, "capture_append", R"({"text":" one "})");
  ASSERT_TRUE(a.ok) << a.value;
  auto v = json::parse(a.value);
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->members().size(), 2U);
  // The order of the members is part of the answer, so they are checked by position and not looked
  // up by key.
  EXPECT_EQ(v->members()[0].first, "capture");
  EXPECT_EQ(v->members()[1].first, "captures");
  const std::string capture = json::to_string(*v->find("capture"));
  EXPECT_EQ(json::to_string(*v->find("captures")), "[" + capture + "]");
  EXPECT_NE(capture.find("\"text\":\"one\""), std::string::npos) << capture;

  service->fail = true;
  a = call_command(d, "capture_append", R"({"text":"two"})");
  ASSERT_TRUE(a.ok) << a.value;
  v = json::parse(a.value);
  ASSERT_TRUE(v.has_value());
  // Two notes are stored by now, but the answer lists one: without a list, it falls back to the
  // capture just added.
  const auto& captures = v->find("captures")->as_array();
  ASSERT_EQ(captures.size(), 1U);
  EXPECT_EQ(json::to_string(captures[0]), json::to_string(*v->find("capture")));
  service->fail = false;
  EXPECT_EQ(listed_ids().size(), 2U);  // both stored

  a = call_command(d, "capture_append", R"({"text":" \n"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "随记内容为空");
}

// The library's own service, killed at the mark when told to.
class KilledAtTheMark : public LibraryCaptureService {
 public:
  using LibraryCaptureService::LibraryCaptureService;
  bool kill = false;
  std::expected<void, std::string> mark_capture_triaged(ReadingState& state, std::string_view id,
                                                        std::string_view label) override {
    // SIGKILL can't be caught, so no destructor or cleanup runs. It is raised before the library's
    // own mark, which leaves the task written and the capture unmarked.
    if (kill) ::raise(SIGKILL);
    return LibraryCaptureService::mark_capture_triaged(state, id, label);
  }
};

// The process killed between the task's write and the capture's mark: a new
// process triages the capture again and finds the task the first one wrote.
TEST_F(CaptureLibrary, TriageKilledBeforeTheMarkAddsNoSecondTaskWhenRunAgain) {
  const fs::path board = dir_ / "proj" / "MIRL.md";
  write_text(board, "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n---\n\n## Todo\n\n- [ ] first <!--t:aaaaa1-->\n");
  const std::string id = note("survives the kill");
  // Reads the file anew on each call, because another process changes it between the checks.
  auto lines_with = [&](const std::string& text) {
    const std::string file = read_text(board);
    int n = 0;
    for (auto at = file.find(text); at != std::string::npos; at = file.find(text, at + 1)) ++n;
    return n;
  };
  // Runs in a process of its own, since the signal would otherwise end the test. Files written
  // there remain, but its AppState is lost, so the project is opened again below.
  ASSERT_TRUE(mirl::desktop::testing::run_until_killed([&] {
    AppState app;
    if (!open_project_path(app, dir_ / "proj")) return;
    KilledAtTheMark service{clock_};
    service.kill = true;
    (void)triage_capture(service, state_, app, id, std::nullopt, std::nullopt, std::nullopt);
  }));
  // The state left by the kill: the task is in the file, while the capture still counts as
  // waiting.
  ASSERT_EQ(lines_with("survives the kill"), 1);
  EXPECT_EQ(listed_ids(), std::vector<std::string>{id});

  AppState app;
  ASSERT_TRUE(open_project_path(app, dir_ / "proj").has_value());
  // Here kill stays false, so this service acts like the library's own.
  KilledAtTheMark service{clock_};
  auto again = triage_capture(service, state_, app, id, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->result.retained_message, std::nullopt);
  // The two counts work together. The full line shows that the answered ID belongs to the task,
  // and the bare text shows that there is no second task under another ID.
  EXPECT_EQ(lines_with("- [ ] survives the kill <!--t:" + again->result.task_id + "-->"), 1);
  EXPECT_EQ(lines_with("survives the kill"), 1);
  EXPECT_TRUE(listed_ids().empty());
}

// The library's own service, killed at one step of a triage.
enum class TriageKill { AfterKeptId, AfterMark };

// Unlike KilledAtTheMark, both overrides let the library finish the step first and kill
// afterwards, so the step's result is on disk. The two classes together cover a stop after the ID
// is kept, after the task is written and after the mark.
class KilledAtAStep : public LibraryCaptureService {
 public:
  using LibraryCaptureService::LibraryCaptureService;
  // Left empty, nothing is killed: an empty optional compares unequal to both steps.
  std::optional<TriageKill> kill;
  std::expected<void, std::string> mark_triage_pending(ReadingState& state, std::string_view id,
                                                       std::string_view task_id) override {
    // The ID is stored with the capture before the task line is written. A run that follows can
    // then look for that ID on the board, and learns whether the task was written.
    auto kept = LibraryCaptureService::mark_triage_pending(state, id, task_id);
    if (kill == TriageKill::AfterKeptId) ::raise(SIGKILL);
    return kept;
  }
  std::expected<void, std::string> mark_capture_triaged(ReadingState& state, std::string_view id,
                                                        std::string_view label) override {
    auto marked = LibraryCaptureService::mark_capture_triaged(state, id, label);
    if (kill == TriageKill::AfterMark) ::raise(SIGKILL);
    return marked;
  }
};

// Killed after the task's ID was kept (no task yet) or after the capture was
// marked (task and mark stored, no answer): the triage run again makes no
// second task, and answers the one task there is.
TEST_F(CaptureLibrary, TriageKilledAtAnyStepAddsNoSecondTaskWhenRunAgain) {
  const fs::path board = dir_ / "proj" / "MIRL.md";
  // The number of task lines follows from the order of the steps: none once the ID is kept,
  // because the task comes later, and one after the mark, because the task came before it.
  const struct {
    const char* what;
    TriageKill at;
    int lines_after_kill;
  } cases[] = {
      {"after the kept ID", TriageKill::AfterKeptId, 0},
      {"after the mark", TriageKill::AfterMark, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh board, but the library still holds the earlier case's note.
    // The case name in the text keeps the counts apart.
    write_text(board, "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n---\n\n## Todo\n\n- [ ] first <!--t:aaaaa1-->\n");
    const std::string text = fmt::format("killed {}", c.what);
    const std::string id = note(text);
    auto lines_with = [&](const std::string& t) {
      const std::string file = read_text(board);
      int n = 0;
      for (auto at = file.find(t); at != std::string::npos; at = file.find(t, at + 1)) ++n;
      return n;
    };
    ASSERT_TRUE(mirl::desktop::testing::run_until_killed([&] {
      AppState app;
      if (!open_project_path(app, dir_ / "proj")) return;
      KilledAtAStep service{clock_};
      service.kill = c.at;
      (void)triage_capture(service, state_, app, id, std::nullopt, std::nullopt, std::nullopt);
    }));
    ASSERT_EQ(lines_with(text), c.lines_after_kill);

    // The first retry finishes whatever the kill left open; the second meets a capture that is
    // already marked. Both must answer the same single task.
    for (int retry = 0; retry < 2; ++retry) {
      // A new AppState stands for a newly started program, which knows nothing but what is on
      // disk.
      AppState app;
      ASSERT_TRUE(open_project_path(app, dir_ / "proj").has_value());
      KilledAtAStep service{clock_};
      auto again = triage_capture(service, state_, app, id, std::nullopt, std::nullopt, std::nullopt);
      ASSERT_TRUE(again.has_value()) << again.error();
      EXPECT_EQ(again->result.retained_message, std::nullopt);
      EXPECT_EQ(lines_with("- [ ] " + text + " <!--t:" + again->result.task_id + "-->"), 1);
      EXPECT_EQ(lines_with(text), 1);
    }
    EXPECT_TRUE(listed_ids().empty());
  }
}

// Triaged once and then again, by the same process and by another: every
// answer is completed with the first task's ID, and the mark keeps its label.
TEST_F(CaptureLibrary, CaptureTriagedAgainAnswersItsFirstTask) {
  const fs::path board = dir_ / "proj" / "MIRL.md";
  write_text(board, "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: doing, name: Doing}\n---\n\n"
                    "## Todo\n\n- [ ] first <!--t:aaaaa1-->\n\n## Doing\n");
  const std::string id = note("call the plumber");
  // Two states opened on the same folder act as two running programs: neither sees what the other
  // holds in memory, so they can agree only through the files.
  AppState a;
  ASSERT_TRUE(open_project_path(a, dir_ / "proj").has_value());
  AppState b;
  ASSERT_TRUE(open_project_path(b, dir_ / "proj").has_value());
  LibraryCaptureService other{clock_};
  auto first = triage_capture(service_, state_, a, id, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error();
  // The other program asks for another column, then the first one repeats its call. Neither adds
  // or replaces a task, and the column asked for later doesn't change which task is answered.
  for (auto [app, column] : {std::pair{&b, std::optional<std::string>("doing")}, std::pair{&a, std::optional<std::string>()}}) {
    auto again = triage_capture(other, state_, *app, id, column, std::nullopt, std::nullopt);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->result.task_id, first->result.task_id);
    EXPECT_EQ(again->result.retained_message, std::nullopt);
  }
  const std::string file = read_text(board);
  // First and last match are at the same place when there is one match, but also when there is
  // none, as both are npos then. The next check rules out the second case.
  EXPECT_EQ(file.find("call the plumber"), file.rfind("call the plumber")) << file;
  EXPECT_NE(file.find("- [ ] call the plumber <!--t:" + first->result.task_id + "-->\n"),
            std::string::npos)
      << file;
  // Reads the library's own record: the capture counts as sorted and keeps the ID that lets a
  // later triage answer without searching by text.
  auto triage = mirl::reading::note_triage(store(), id);
  ASSERT_TRUE(triage.has_value());
  EXPECT_TRUE(triage->sorted);
  EXPECT_EQ(triage->task_id, first->result.task_id);
}

// A capture sorted before its task's ID was kept with it cannot say which
// task it became: triaging it again is refused, and no task is added.
TEST_F(CaptureLibrary, CaptureSortedWithoutAKeptIdIsRefused) {
  const fs::path board = dir_ / "proj" / "MIRL.md";
  const std::string before = "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n---\n\n## Todo\n\n- [ ] first <!--t:aaaaa1-->\n";
  write_text(board, before);
  const std::string id = note("sorted long ago");
  // Marks the capture without the earlier step that keeps a task ID, which produces the state
  // under test: sorted, but with no task to name.
  ASSERT_TRUE(service_.mark_capture_triaged(state_, id, "Todo").has_value());
  AppState app;
  ASSERT_TRUE(open_project_path(app, dir_ / "proj").has_value());
  auto again = triage_capture(service_, state_, app, id, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "该随记已分拣: " + id);
  // The whole file is compared, so neither a new task nor a rewritten line goes unnoticed.
  EXPECT_EQ(read_text(board), before);
}

// Six program instances triaging the same captures at once: one task each,
// and every answer names that task.
TEST(CaptureTriageDispatch, SixProcessesTriagingTheSameCapturesMakeOneTaskEach) {
  DispatchSandbox box;
  const fs::path proj = box.dir() / "proj";
  write_text(proj / "MIRL.md", "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n---\n\n## Todo\n\n- [ ] first <!--t:aaaaa1-->\n");
  // Uses the folder the started programs take as their library, so the notes and their IDs exist
  // before the input for those programs is built.
  const mirl::reading::ReadingStore store{box.dir() / "reading", {}};
  constexpr int kCaptures = 12;
  constexpr int kProcesses = 6;
  std::vector<std::string> ids;
  for (int k = 0; k < kCaptures; ++k) {
    // Two digits keep one text from being the start of another. Without them "capture number 1"
    // would also match 10 and 11, and the count below would be 3.
    auto n = mirl::reading::append_note(store, fmt::format("capture number {:02}", k));
    ASSERT_TRUE(n.has_value());
    ids.push_back(n->article.id);
  }
  // One command on each line: the project is opened first, then the captures are triaged in the
  // same order by every process, so that they compete for the same ones.
  std::string input = "{\"cmd\":\"open_project\",\"args\":{\"path\":" + json::quoted(proj.string()) + "}}\n";
  for (const auto& id : ids) input += "{\"cmd\":\"capture_triage\",\"args\":{\"id\":\"" + id + "\"}}\n";
  std::vector<std::future<mirl::desktop::testing::DispatchRun>> runs;
  for (int p = 0; p < kProcesses; ++p) {
    // launch::async starts a thread at once; a deferred run would wait for get() and the processes
    // would follow one another. p is copied because the loop changes it, while box and input
    // outlive the futures, which wait for their threads when destroyed.
    runs.push_back(std::async(std::launch::async, [&, p] { return box.run_tagged(fmt::format("p{}", p), input); }));
  }
  std::map<std::string, std::vector<std::string>> answered;  // capture → task IDs
  for (auto& r : runs) {
    const auto run = r.get();
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = answer_lines(run.out);
    // Twelve triages and the opening give 13 answers. The first belongs to open_project, so
    // capture k is answered on line k + 1.
    ASSERT_EQ(lines.size(), ids.size() + 1) << run.out << run.err;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      auto v = json::parse(lines[k + 1]);
      ASSERT_TRUE(v.has_value()) << lines[k + 1];
      // A failed command has no "ok" member, so the pointer is checked before it is used and the
      // whole answer is shown.
      const json::Value* ok = v->find("ok");
      ASSERT_NE(ok, nullptr) << lines[k + 1];
      const json::Value& result = *ok->find("result");
      EXPECT_EQ(result.find("status")->as_string(), "completed") << lines[k + 1];
      answered[ids[k]].push_back(result.find("task_id")->as_string());
    }
  }
  const std::string file = read_text(proj / "MIRL.md");
  for (int k = 0; k < kCaptures; ++k) {
    const std::string& id = ids[static_cast<std::size_t>(k)];
    const auto& tasks = answered[id];
    // One answer from each process. They must all name the same task, whichever process wrote it.
    ASSERT_EQ(tasks.size(), static_cast<std::size_t>(kProcesses));
    EXPECT_EQ(std::count(tasks.begin(), tasks.end(), tasks[0]), kProcesses) << id;
    const std::string line = fmt::format("- [ ] capture number {:02} <!--t:{}-->\n", k, tasks[0]);
    EXPECT_NE(file.find(line), std::string::npos) << line << file;
    const std::string text = fmt::format("capture number {:02}", k);
    int n = 0;
    // Counts the bare text: a duplicate written under another ID would slip past the check for the
    // full line.
    for (auto at = file.find(text); at != std::string::npos; at = file.find(text, at + 1)) ++n;
    EXPECT_EQ(n, 1) << text;
  }
}

// A note made a task says in the library's list where it went; nothing else
// in the list gains the member, so their answers read as before.
TEST_F(CaptureLibrary, TriagedNoteCarriesWhereItWentInTheLibraryList) {
  write_text(dir_ / "proj" / "MIRL.md",
             "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: doing, name: Doing}\n---\n\n## Todo\n\n## Doing\n");
  add_article();
  const std::string waiting = note("waits");
  const std::string named = note("into a named file");
  const std::string bare = note("into the default place");
  AppState app;
  ASSERT_TRUE(open_project_path(app, dir_ / "proj").has_value());
  // With a file and a column given, the mark names both, as "MIRL.md · doing"; the call below
  // gives neither and gets the general label.
  ASSERT_TRUE(triage_capture(service_, state_, app, named, std::string("doing"), std::string("MIRL.md"), std::nullopt));
  ASSERT_TRUE(triage_capture(service_, state_, app, bare, std::nullopt, std::nullopt, std::nullopt));

  auto list = mirl::reading::list_articles(store());
  ASSERT_TRUE(list.has_value());
  const std::map<std::string, std::optional<std::string>> want = {
      {"r1", std::nullopt}, {waiting, std::nullopt}, {named, "MIRL.md · doing"}, {bare, std::string(kTriagedLabel)}};
  std::map<std::string, std::optional<std::string>> got;
  for (const auto& a : *list) {
    got[a.id] = a.triaged_to;
    std::string out;
    serialize_reading_article(out, a);
    // Without a target the member is left out and not written as null, so the two sides must agree
    // for each article.
    EXPECT_EQ(out.find("\"triaged_to\"") != std::string::npos, a.triaged_to.has_value()) << out;
    if (a.triaged_to) {
      EXPECT_NE(out.find("\"triaged_to\":\"" + *a.triaged_to + "\""), std::string::npos) << out;
    }
  }
  // Comparing the whole maps also catches an article that is missing from the list or unexpected
  // in it.
  EXPECT_EQ(got, want);
  // A note whose context merely starts like the mark is no task.
  set_reason(waiting, "triaged soon");
  // The word alone isn't enough: "triaged soon" lacks the form of a mark, as in "triaged → Next",
  // so the note has no target.
  auto again = mirl::reading::get_article(store(), waiting);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->triaged_to, std::nullopt);
}

// ---- Migration of the inbox file ------------------------------------------

const std::string kPreamble = "# Captures\n\n";

// The size is in bytes, not characters. "中文随记\n\n第二段" has nine characters but 23 bytes: seven of
// three bytes and two line breaks. With the size known, a text may hold blank lines without ending
// its record early.
std::string record(std::string_view id, std::string_view text) {
  return fmt::format("<!--capture:{} 2024-01-02T03:04:05Z bytes={}-->\n{}\n<!--/capture-->\n\n", id, text.size(), text);
}

class InboxMigration : public CaptureLibrary {
 protected:
  InboxMigration() {
    fs::create_directories(mirl_dir());
    // Copies the value, because the pointer from getenv may become invalid once setenv changes the
    // variable.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    // Local time a day ahead of UTC at this clock, so a local name would show.
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    // In Shanghai this instant is 04:00 on 2 January. A name made from local time would end in
    // 20240102-040000 and not match archive().
    clock_->set_now(at_ms(1'704'139'200'000));  // 2024-01-01T20:00:00Z
  }
  // A variable that was unset must be unset again, which differs from setting it to an empty text;
  // hence the optional. tzset makes the C library take up the restored zone.
  ~InboxMigration() override {
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  fs::path mirl_dir() const { return dir_ / "home/.mirl"; }
  fs::path inbox() const { return mirl_dir() / "inbox.md"; }
  std::string archive() const { return (mirl_dir() / "inbox.md.migrated-20240101-200000").string(); }
  // Directory entries come in no particular order, so the names are sorted to allow comparison
  // with a fixed list.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(mirl_dir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<mirl::reading::ReadingArticleDetail> notes() const {
    auto n = mirl::reading::list_note_details(store());
    EXPECT_TRUE(n.has_value());
    return n ? *n : std::vector<mirl::reading::ReadingArticleDetail>{};
  }

  // Takes the fixture's clock, so the time in the archive's name is known in advance.
  LibraryCaptureService migrator_{clock_};
  std::optional<std::string> saved_tz_;
};

TEST_F(InboxMigration, NoFileMigratesNothingAndCreatesNothing) {
  auto m = migrator_.archive_inbox(state_, inbox());
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->migrated, 0U);
  EXPECT_EQ(m->archived_to, "");
  // A run with nothing to do leaves no trace: no lock file beside the inbox, and no library
  // folder.
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(fs::exists(dir_ / "reading"));
}

TEST_F(InboxMigration, EmptyFileIsCorruptAndStays) {
  write_text(inbox(), "");
  auto m = migrator_.archive_inbox(state_, inbox());
  // An empty file isn't an empty inbox. Without the preamble it counts as corrupt and is left
  // where it is, while a missing file is a success with zero records.
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error(), "capture inbox " + inbox().string() + " is corrupt: missing '# Captures' preamble");
  EXPECT_TRUE(fs::exists(inbox()));
}

TEST_F(InboxMigration, PreambleOnlyIsArchived) {
  write_text(inbox(), kPreamble);
  auto m = migrator_.archive_inbox(state_, inbox());
  ASSERT_TRUE(m.has_value()) << m.error();
  // The preamble alone is a valid inbox without records. It is still moved away, with its content
  // unchanged.
  EXPECT_EQ(m->migrated, 0U);
  EXPECT_EQ(m->archived_to, archive());
  EXPECT_FALSE(fs::exists(inbox()));
  EXPECT_EQ(read_text(archive()), kPreamble);
}

TEST_F(InboxMigration, ThreeRecordsBecomeThreeNotesInFileOrder) {
  const std::vector<std::string> texts = {"first", "中文随记\n\n第二段", "third"};
  // The second text has a blank line in it, so a record can't be taken to end at the first one.
  write_text(inbox(), kPreamble + record("abc123", texts[0]) + record("abc124", texts[1]) + record("abc125", texts[2]));
  auto m = migrator_.archive_inbox(state_, inbox());
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->migrated, 3U);
  EXPECT_EQ(m->archived_to, archive());
  // The lock file stays behind after the move; the inbox itself must be gone.
  EXPECT_EQ(names(), (std::vector<std::string>{".inbox.md.lock", "inbox.md.migrated-20240101-200000"}));

  const auto all = notes();
  ASSERT_EQ(all.size(), 3U);
  std::vector<std::int64_t> times;
  for (const auto& t : texts) {
    auto it = std::find_if(all.begin(), all.end(), [&](const auto& n) { return n.markdown == t; });
    ASSERT_NE(it, all.end()) << t;
    // The library gives the note an ID of its own and doesn't take over the one from the inbox.
    EXPECT_NE(it->article.id, "abc123");
    times.push_back(it->article.added_at);
  }
  // Times are collected in the order of the file. Equal neighbours pass too, so this demands that
  // no later record is dated before an earlier one.
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));

  // Once archived, a second run finds nothing.
  auto again = migrator_.archive_inbox(state_, inbox());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->migrated, 0U);
  EXPECT_EQ(again->archived_to, "");
  EXPECT_EQ(notes().size(), 3U);
}

TEST_F(InboxMigration, ABlankRecordStopsTheMigrationAndLeavesTheFile) {
  const std::string file = kPreamble + record("abc123", "kept") + record("abc124", "  ") + record("abc125", "never");
  write_text(inbox(), file);
  auto m = migrator_.archive_inbox(state_, inbox());
  ASSERT_FALSE(m.has_value());
  // Records are taken in order and the first refusal ends the run. What was added before it stays
  // a note, the rest is never reached, and the untouched file still holds every record for another
  // run.
  EXPECT_EQ(m.error(), "随记内容为空");
  EXPECT_EQ(read_text(inbox()), file);
  const auto all = notes();
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0].markdown, "kept");
}

TEST_F(InboxMigration, AnArchiveNameTakenByAFolderFailsTheMove) {
  write_text(inbox(), kPreamble + record("abc123", "one"));
  // A file can't be renamed onto a folder, so the notes are written first and then the last step,
  // the move, fails.
  fs::create_directories(archive());
  write_text(fs::path(archive()) / "inside", "x");
  auto m = migrator_.archive_inbox(state_, inbox());
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(m.error().starts_with("迁移后改名失败：")) << m.error();
  // Something must follow the fixed prefix, so the reason for the failed move isn't lost.
  EXPECT_GT(m.error().size(), std::string("迁移后改名失败：").size());
  EXPECT_TRUE(fs::exists(inbox()));
  EXPECT_EQ(notes().size(), 1U);
}

// The move failed after every note was written: a second run moves the
// file and adds nothing twice.
TEST_F(InboxMigration, ARunAgainAfterAFailedMoveAddsNothingTwice) {
  write_text(inbox(), kPreamble + record("abc123", "one") + record("abc124", "two"));
  fs::create_directories(archive());
  ASSERT_FALSE(migrator_.archive_inbox(state_, inbox()).has_value());
  ASSERT_EQ(notes().size(), 2U);
  fs::remove_all(archive());
  auto m = migrator_.archive_inbox(state_, inbox());
  ASSERT_TRUE(m.has_value()) << m.error();
  // The number counts the records of the file, not the notes added now: both were already in the
  // library from the first run.
  EXPECT_EQ(m->migrated, 2U);
  EXPECT_EQ(m->archived_to, archive());
  std::vector<std::string> texts;
  for (const auto& n : notes()) texts.push_back(n.markdown.value_or(""));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"}));
}

// A migration killed part way, then run again: every record is a note once.
TEST_F(InboxMigration, AKilledMigrationRunAgainDuplicatesNothing) {
  std::string file = kPreamble;
  // Enough records to keep the child busy while the parent notices the first 20 and kills it.
  constexpr int kRecords = 400;
  for (int i = 0; i < kRecords; ++i) file += record(fmt::format("r{:05}", i), fmt::format("note number {}", i));
  // The same words under two inbox IDs are two captures. A check against duplicates that looked at
  // the text alone would lose one of them.
  file += record("same01", "twice the same words");
  file += record("same02", "twice the same words");
  write_text(inbox(), file);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child works on the same files through its copy of the fixture. Leaving with _exit skips
  // the exit handlers and buffers copied from the test program, and it can't go on to run other
  // tests.
  if (child == 0) {
    (void)migrator_.archive_inbox(state_, inbox());
    ::_exit(0);
  }
  // Killed once some notes are in, while the rest are still being written.
  const auto deadline = steady_clock::now() + seconds(60);
  std::size_t seen = 0;
  // A list that can't be read while the child is writing counts as zero and is tried again. If 20
  // notes never appear, the loop ends after a minute and the check below fails.
  while (steady_clock::now() < deadline) {
    auto listed = mirl::reading::list_note_details(store());
    seen = listed ? listed->size() : 0;
    if (seen >= 20) break;
    std::this_thread::sleep_for(milliseconds(1));
  }
  ::kill(child, SIGKILL);
  // Waits until the child is gone, so that no note is added while they are counted.
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked after the kill, so a failure here leaves no child running.
  ASSERT_GE(seen, 20U);
  const std::size_t before = notes().size();
  // Had the child taken in all 402 records, the second run would have nothing left to finish and
  // the test would prove nothing.
  ASSERT_LT(before, static_cast<std::size_t>(kRecords + 2)) << "the child finished before the kill";
  ASSERT_TRUE(fs::exists(inbox()));

  auto m = migrator_.archive_inbox(state_, inbox());
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->archived_to, archive());
  std::map<std::string, int> counts;
  for (const auto& n : notes()) ++counts[n.markdown.value_or("")];
  // The 402 records hold 401 different texts: 400 numbered ones and the pair. A total alone could
  // hide one lost note behind one doubled note, so each text is counted.
  EXPECT_EQ(counts.size(), static_cast<std::size_t>(kRecords + 1));
  for (const auto& [text, n] : counts) {
    EXPECT_EQ(n, text == "twice the same words" ? 2 : 1) << text;
  }
}

TEST_F(InboxMigration, TheLibraryIsCheckedAfterTheFileIsRead) {
  // Has no store. Against the empty file the answer is still the corrupt preamble, and the missing
  // library is reported only once the file reads well, so the user hears first about the file.
  ReadingState none;
  write_text(inbox(), "");
  EXPECT_EQ(migrator_.archive_inbox(none, inbox()).error(),
            "capture inbox " + inbox().string() + " is corrupt: missing '# Captures' preamble");
  write_text(inbox(), kPreamble + record("abc123", "one"));
  EXPECT_EQ(migrator_.archive_inbox(none, inbox()).error(), "阅读库不可用：无法确定用户主目录");
  EXPECT_TRUE(fs::exists(inbox()));
}

TEST_F(InboxMigration, TheInboxIsTheHomeFolders) {
  // The lookup holds for the whole process and captures this fixture, so the path leads to the
  // scratch folder and not to the user's home.
  set_home_folder_lookup([this] { return dir_ / "home"; });
  write_text(inbox(), kPreamble + record("abc123", "one"));
  auto m = migrator_.run_capture_migrate_inbox(state_);
  // Reset before the ASSERT, which may leave the test early; the lookup would then point to a
  // fixture that no longer exists.
  set_home_folder_lookup(nullptr);
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->migrated, 1U);
  EXPECT_EQ(m->archived_to, archive());
}

// Two program instances migrating at once take every record in once.
TEST(InboxMigrationDispatch, TwoProcessesAtOnceMigrateOnce) {
  DispatchSandbox box;
  const fs::path mirl = box.home() / ".mirl";
  fs::create_directories(mirl);
  write_text(mirl / "inbox.md", kPreamble + record("abc123", "a") + record("abc124", "b") + record("abc125", "c"));
  const std::string input = "{\"cmd\":\"capture_migrate_inbox\"}\n";
  // Both run on threads of their own, so the two programs compete for the inbox and its lock.
  auto one = std::async(std::launch::async, [&] { return box.run_tagged("one", input); });
  auto two = std::async(std::launch::async, [&] { return box.run_tagged("two", input); });
  std::vector<std::string> answers;
  for (auto* f : {&one, &two}) {
    const auto r = f->get();
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = answer_lines(r.out);
    ASSERT_EQ(lines.size(), 1U) << r.out << r.err;
    answers.push_back(lines[0]);
  }
  // Which process wins isn't fixed. Sorting puts the answer with "migrated":0 before the one with
  // 3, so the loser is at index 0 and the winner at index 1.
  std::sort(answers.begin(), answers.end());
  std::vector<std::string> archives;
  for (const auto& e : fs::directory_iterator(mirl)) {
    if (e.path().filename().string().starts_with("inbox.md.migrated-")) archives.push_back(e.path().string());
  }
  ASSERT_EQ(archives.size(), 1U);
  EXPECT_FALSE(fs::exists(mirl / "inbox.md"));
  std::string path_json;
  // Writes the path through the JSON writer, so its quoting matches the answer's.
  json::Writer(path_json).string(archives[0]);
  EXPECT_EQ(answers[0], R"({"ok":{"migrated":0,"archived_to":""}})");
  EXPECT_EQ(answers[1], R"({"ok":{"migrated":3,"archived_to":)" + path_json + "}}");
  auto notes = mirl::reading::list_note_details(mirl::reading::ReadingStore{box.dir() / "reading", {}});
  ASSERT_TRUE(notes.has_value());
  // Three notes and not six: the process that came second added none.
  EXPECT_EQ(notes->size(), 3U);
}

}  // namespace
}  // namespace capture_library_test
