// The task-file watcher through the real mirl-dispatch process: command lines
// in on standard input, answer and event lines out, each stamped when read.
// Counts and ordering are asserted strictly; upper time bounds are generous
// since a loaded machine stretches them, while the
// lower bounds (the debounce) are never relaxed.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mirl/json.hpp"
#include "support/scratch_tree.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace json = mirl::json;
using mirl::testing::ScratchTree;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kChanged = "desktop://snapshot-changed";
// Long enough for a stray event to show up after a settle on a loaded machine.
constexpr milliseconds kQuiet{800};
// Nothing here should take this long; reaching it means a hang.
constexpr milliseconds kHang{30'000};

std::string board(std::string_view body) {
  return "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n\n"
         "# Tasks\n\n## Todo\n\n- [ ] " +
         std::string(body) + " <!--t:aaaaa1-->\n\n## Done\n";
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// When an in-place write made its changes: `first` before the truncating
// open, `last` just before the closing change, `end` once it returned.
struct Written {
  Clock::time_point first, last, end;
  // Every pause between its changes was shorter than this span, so a span
  // well under the debounce leaves them one burst. A longer one (the writer
  // descheduled halfway) may rightly settle on the half-written file first.
  bool one_burst() const { return ms_between(first, end) < 80.0; }
};

// Open, write, close: the plainest external edit.
void write_in_place(const fs::path& p, std::string_view text, Written* w = nullptr) {
  Written at;
  at.first = Clock::now();
  const int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  at.last = Clock::now();
  ASSERT_EQ(::close(fd), 0);
  at.end = Clock::now();
  if (w) *w = at;
}

struct Line {
  std::string text;
  Clock::time_point at;
  bool event = false;
  std::string name;          // events only
  std::string project_path;  // of a snapshot payload, when it has one
};

Line classify(std::string text, Clock::time_point at) {
  Line l;
  l.text = std::move(text);
  l.at = at;
  auto v = json::parse(l.text);
  if (!v) return l;
  if (const json::Value* e = v->find("event"); e && e->is_string()) {
    l.event = true;
    l.name = e->as_string();
    if (const json::Value* payload = v->find("payload"); payload && payload->is_object()) {
      if (const json::Value* p = payload->find("project_path"); p && p->is_string()) l.project_path = p->as_string();
    }
  }
  return l;
}

// One running mirl-dispatch with its stores in `tree`.
class Dispatch {
 public:
  explicit Dispatch(const ScratchTree& tree) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string err = (tree / "dispatch.err").native();
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> argv_s = {MIRL_DISPATCH_BIN};
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Never the real ~/.mirl: every store points into the scratch tree.
    std::vector<std::string> env_s = {"HOME=" + tree.home().native(), "TMPDIR=" + tree.root().native(),
                                      "MIRL_AI_STORE=" + (tree / "ai/sessions.json").native(),
                                      "MIRL_WORKSPACE_STORE=" + (tree / "ws").native(),
                                      "MIRL_READING_STORE=" + (tree / "reading").native()};
    if (const char* a = std::getenv("ASAN_OPTIONS")) env_s.push_back(std::string("ASAN_OPTIONS=") + a);
    if (const char* u = std::getenv("UBSAN_OPTIONS")) env_s.push_back(std::string("UBSAN_OPTIONS=") + u);
    std::vector<char*> env;
    for (auto& e : env_s) env.push_back(e.data());
    env.push_back(nullptr);
    const int rc = posix_spawn(&pid_, MIRL_DISPATCH_BIN, &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot spawn mirl-dispatch");
    to_child_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
  }

  ~Dispatch() { finish(); }

  // Ends the input and waits for the process; a hang is killed.
  int finish() {
    if (pid_ <= 0) return status_;
    if (to_child_ >= 0) ::close(to_child_), to_child_ = -1;
    const auto limit = Clock::now() + kHang;
    int st = 0;
    while (::waitpid(pid_, &st, WNOHANG) == 0) {
      if (Clock::now() > limit) {
        ADD_FAILURE() << "mirl-dispatch did not end after its input closed";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
        break;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    pid_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    reader_.join();
    return status_;
  }

  void send(std::string line) {
    line.push_back('\n');
    ASSERT_EQ(::write(to_child_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // The next answer line and its place among all lines; nullopt after kHang.
  std::optional<std::pair<std::size_t, Line>> answer() {
    std::unique_lock lock(mu_);
    const bool got = cv_.wait_for(lock, kHang, [&] {
      while (next_answer_ < lines_.size() && lines_[next_answer_].event) ++next_answer_;
      return next_answer_ < lines_.size() || closed_;
    });
    if (!got || next_answer_ >= lines_.size()) return std::nullopt;
    const std::size_t i = next_answer_++;
    return std::pair{i, lines_[i]};
  }

  // Sends one request and gives its answer, which must be {"ok":…}.
  std::size_t ok(const std::string& request) {
    send(request);
    auto a = answer();
    if (!a) {
      ADD_FAILURE() << "no answer to " << request;
      return size();
    }
    EXPECT_TRUE(a->second.text.starts_with("{\"ok\":")) << request << " → " << a->second.text;
    return a->first;
  }

  std::size_t open(const fs::path& project) {
    std::string req = "{\"cmd\":\"open_project\",\"args\":{\"path\":";
    json::write_string(req, project.native());
    return ok(req + "}}");
  }

  // Waits until an event line comes after `from`; gives its index.
  std::optional<std::size_t> wait_event(std::size_t from, milliseconds limit) {
    std::unique_lock lock(mu_);
    std::optional<std::size_t> found;
    cv_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].event) {
          found = i;
          return true;
        }
      }
      return closed_;
    });
    return found;
  }

  // Event lines after index `from`.
  std::vector<Line> events_after(std::size_t from) {
    std::lock_guard lock(mu_);
    std::vector<Line> out;
    for (std::size_t i = from + 1; i < lines_.size(); ++i) {
      if (lines_[i].event) out.push_back(lines_[i]);
    }
    return out;
  }

  std::vector<Line> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  std::size_t size() {
    std::lock_guard lock(mu_);
    return lines_.size();
  }

 private:
  void read_lines(int fd) {
    std::string pending;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const auto at = Clock::now();
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t eol;
      while ((eol = pending.find('\n')) != std::string::npos) {
        Line l = classify(pending.substr(0, eol), at);
        pending.erase(0, eol + 1);
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(l));
        cv_.notify_all();
      }
    }
    ::close(fd);
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int status_ = -1;
  int to_child_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Line> lines_;
  std::size_t next_answer_ = 0;
  bool closed_ = false;
};

std::string all(const std::vector<Line>& lines) {
  std::string s;
  for (const Line& l : lines) s += l.text.substr(0, 300) + "\n";
  return s;
}

// A project folder with its task file; canonical, as snapshots name it.
fs::path project(const ScratchTree& t, const std::string& name, std::string_view body = "first") {
  t.write(name + "/MIRL.md", board(body));
  return fs::canonical(t / name);
}

// Opens `p` and waits out anything the opening itself might raise.
std::size_t open_settled(Dispatch& d, const fs::path& p) {
  const std::size_t at = d.open(p);
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(d.events_after(at).empty()) << all(d.events_after(at));
  return d.size() - 1;
}

// The events of one in-place write made by `write(w, again)`, once they
// settled. A write paused past the debounce rightly gives two bursts and is
// made again, its texts ending in `again` (empty the first time): the same
// board once more would be the revision already shown, which is not announced.
// nullopt when every try was paused so, or on a failure.
template <class Write>
std::optional<std::vector<Line>> events_of_one_write(Dispatch& d, Write write) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::size_t mark = d.size() - 1;
    Written w;
    write(w, attempt == 0 ? std::string() : " again " + std::to_string(attempt));
    if (::testing::Test::HasFatalFailure()) return std::nullopt;
    if (!d.wait_event(mark + 1, milliseconds(5000))) {
      ADD_FAILURE() << "no event";
      return std::nullopt;
    }
    std::this_thread::sleep_for(kQuiet);
    if (w.one_burst()) return d.events_after(mark);
  }
  return std::nullopt;
}

// --- external edits ------------------------------------------------------

struct Edit {
  const char* what;
  // Fills `w`; `w.last` is a moment at or before the edit's last change.
  void (*apply)(const ScratchTree&, const fs::path& file, const std::string& body, Written& w);
  // True when the only change that concerns the watcher is one rename, which
  // is one burst however slowly the rest of the edit runs.
  bool one_change;
};

TEST(DispatchWatch, AnExternalEditGivesOneSnapshotWithTheNewTask) {
  const Edit edits[] = {
      {"sed -i",
       [](const ScratchTree& t, const fs::path& file, const std::string& body, Written& w) {
         // The child's rename can come well before it is reaped.
         w.first = w.last = Clock::now();
         ASSERT_EQ(t.run("sed -i 's/^- \\[ \\] .* <!--t:aaaaa1-->$/- [ ] " + body + " <!--t:aaaaa1-->/' '" +
                         file.native() + "'"),
                   0);
         w.end = Clock::now();
       },
       true},
      {"open-write-close",
       [](const ScratchTree&, const fs::path& file, const std::string& body, Written& w) {
         write_in_place(file, board(body), &w);
       },
       false},
  };
  bool unproven = false;
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    ScratchTree t;
    const fs::path p = project(t, "p");
    Dispatch d(t);
    std::size_t mark = open_settled(d, p);
    bool checked = false;
    for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
      SCOPED_TRACE(attempt);
      const std::string body = "edited " + std::to_string(attempt);
      Written w;
      edit.apply(t, p / "MIRL.md", body, w);
      ASSERT_TRUE(d.wait_event(mark + 1, milliseconds(5000))) << "no event";
      std::this_thread::sleep_for(kQuiet);
      const auto events = d.events_after(mark);
      mark = d.size() - 1;
      // A writer paused past the debounce made two bursts; that run proves nothing.
      if (!edit.one_change && !w.one_burst()) continue;
      checked = true;
      ASSERT_EQ(events.size(), 1u) << all(events);
      EXPECT_EQ(events[0].name, kChanged);
      EXPECT_EQ(events[0].project_path, p.native());
      EXPECT_NE(events[0].text.find("\"body\":\"" + body + "\""), std::string::npos) << events[0].text;
      // The debounce sets the lower bound, counted from the last change; the
      // upper one only catches an event that never settles.
      EXPECT_GE(ms_between(w.last, events[0].at), 100.0);
      EXPECT_LE(ms_between(w.first, events[0].at), 3000.0);
    }
    if (!checked) unproven = true;
  }
  if (unproven) GTEST_SKIP() << "no in-place write kept its changes closer together than the debounce";
}

TEST(DispatchWatch, FiftyWritesTwentyMsApartGiveOneEventAfterTheLast) {
  ScratchTree t;
  const fs::path p = project(t, "p");
  Dispatch d(t);
  std::size_t mark = open_settled(d, p);
  // A 20 ms sleep stretched past the debounce by a loaded machine rightly ends
  // the burst; such a run proves nothing and is repeated.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A gap between two changes lies within the span from the end of one
    // write to the end of the next (from the start, for the first write).
    // Each attempt ends on a board of its own: ending on the last attempt's
    // board again would be the revision already shown, which is not announced.
    const std::string burst = "burst " + std::to_string(attempt) + "-";
    Written w;
    Clock::time_point ended = Clock::now();
    double widest_gap = 0;
    for (int i = 0; i < 50; ++i) {
      write_in_place(p / "MIRL.md", board(burst + std::to_string(i)), &w);
      widest_gap = std::max(widest_gap, ms_between(ended, w.end));
      ended = w.end;
      std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(d.wait_event(mark + 1, milliseconds(5000))) << "no event";
    std::this_thread::sleep_for(kQuiet);
    const auto events = d.events_after(mark);
    mark = d.size() - 1;
    if (widest_gap >= 80.0) continue;
    ASSERT_EQ(events.size(), 1u) << all(events);
    EXPECT_EQ(events[0].name, kChanged);
    EXPECT_NE(events[0].text.find("\"body\":\"" + burst + "49\""), std::string::npos) << events[0].text;
    EXPECT_GE(ms_between(w.last, events[0].at), 100.0);
    return;
  }
  GTEST_SKIP() << "no run kept its writes closer together than the debounce";
}

// --- our own writes --------------------------------------------------------

// The answer already carried the board, so the watcher has nothing new to
// say about the program's own write; an outside edit right after still is
// announced, once, with its own text.
TEST(DispatchWatch, AMutateIsAnsweredOnlyAndAnOutsideEditRightAfterIsAnnounced) {
  ScratchTree t;
  const fs::path p = project(t, "p");
  Dispatch d(t);
  std::size_t mark = open_settled(d, p);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string body = "mutated " + std::to_string(round);
    const std::size_t answered =
        d.ok(R"({"cmd":"mutate","args":{"intent":{"type":"set_body","id":"aaaaa1","body":")" + body + "\"}}}");
    // The write went through its temporary, lock, history blob and index.
    EXPECT_TRUE(fs::exists(p / ".mirl/history/index.jsonl"));
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(d.events_after(mark).empty()) << all(d.events_after(mark));
    mark = answered;

    const std::string outside = "edited outside " + std::to_string(round);
    write_in_place(p / "MIRL.md", board(outside));
    ASSERT_TRUE(d.wait_event(mark + 1, milliseconds(5000))) << "no event for the outside edit";
    std::this_thread::sleep_for(kQuiet);
    const auto events = d.events_after(mark);
    ASSERT_EQ(events.size(), 1u) << all(events);
    EXPECT_EQ(events[0].name, kChanged);
    EXPECT_NE(events[0].text.find("\"body\":\"" + outside + "\""), std::string::npos) << events[0].text;
    mark = d.size() - 1;
  }
}

// --- switching projects ----------------------------------------------------

TEST(DispatchWatch, NoSnapshotOfTheOldProjectFollowsTheNewOnesAnswer) {
  ScratchTree t;
  const fs::path a = project(t, "a", "in a");
  const fs::path b = project(t, "b", "in b");
  Dispatch d(t);
  open_settled(d, a);
  fs::path current = a;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const fs::path next = current == a ? b : a;
    write_in_place(current / "MIRL.md", board("settling " + std::to_string(round)));  // `current` is settling
    std::this_thread::sleep_for(milliseconds(20));
    const std::size_t answered = d.open(next);
    std::this_thread::sleep_for(kQuiet);
    for (const Line& e : d.events_after(answered)) {
      ADD_FAILURE() << "after opening " << next << ": " << e.text.substr(0, 300);
    }
    current = next;
  }
  // The new watcher does its work.
  const auto settled =
      events_of_one_write(d, [&](Written& w, const std::string& again) {
        write_in_place(current / "MIRL.md", board("last" + again), &w);
      });
  if (!settled) {
    if (!::testing::Test::HasFailure()) GTEST_SKIP() << "no write kept its changes closer together than the debounce";
    return;
  }
  const auto& events = *settled;
  ASSERT_EQ(events.size(), 1u) << all(events);
  EXPECT_EQ(events[0].project_path, current.native());
}

// A child that replaces every listed task file every 10 ms (write a temporary,
// rename it over) until killed. Only system calls after the fork: everything
// is prepared before it.
class Rewriter {
 public:
  explicit Rewriter(const std::vector<fs::path>& projects) {
    for (const fs::path& p : projects) {
      tmp_.push_back((p / ".MIRL.md.rewrite").native());
      dst_.push_back((p / "MIRL.md").native());
    }
    texts_ = {board("rewritten a"), board("rewritten b")};
    pid_ = ::fork();
    if (pid_ == 0) run();
  }
  ~Rewriter() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  [[noreturn]] void run() {
    const timespec pause{0, 10'000'000};
    for (unsigned n = 0;; ++n) {
      const std::string& text = texts_[n % 2];
      for (std::size_t i = 0; i < dst_.size(); ++i) {
        const int fd = ::open(tmp_[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) ::_exit(1);
        if (::write(fd, text.data(), text.size()) < 0) ::_exit(1);
        ::close(fd);
        if (::rename(tmp_[i].c_str(), dst_[i].c_str()) != 0) ::_exit(1);
      }
      ::nanosleep(&pause, nullptr);
    }
  }

  std::vector<std::string> tmp_, dst_, texts_;
  pid_t pid_ = -1;
};

TEST(DispatchWatch, TwentyOpensWhileTheFilesAreRewrittenEndWithOnlyTheLastWatcher) {
  ScratchTree t;
  std::vector<fs::path> projects;
  for (int i = 0; i < 20; ++i) projects.push_back(project(t, "p" + std::to_string(i)));
  Dispatch d(t);
  std::vector<std::size_t> answers;
  {
    Rewriter rewriter(projects);
    std::this_thread::sleep_for(milliseconds(50));
    for (const fs::path& p : projects) {
      answers.push_back(d.open(p));
      if (::testing::Test::HasFailure()) return;  // a missing answer: hung
    }
    std::this_thread::sleep_for(milliseconds(200));
  }
  std::this_thread::sleep_for(kQuiet);

  // An old watcher is stopped before the next answer is written, so no event
  // between answers k and k+1 holds an older project than k. (A watcher that
  // settles while k+1 is being opened builds the board of the moment: k+1's.)
  const auto lines = d.lines();
  std::size_t owner = 0;
  std::size_t last_owned = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (owner < answers.size() && i == answers[owner]) {
      ++owner;
      continue;
    }
    if (!lines[i].event || owner == 0) continue;
    EXPECT_EQ(lines[i].name, kChanged) << lines[i].text.substr(0, 300);
    const bool current = lines[i].project_path == projects[owner - 1].native();
    const bool opening = owner < projects.size() && lines[i].project_path == projects[owner].native();
    EXPECT_TRUE(current || opening) << "line " << i << " after answer " << owner - 1 << ": "
                                    << lines[i].project_path;
    if (owner == answers.size()) ++last_owned;
  }
  // The rewriting stopped, so the last watcher settled at least once; it
  // announces only a file that differs from what the last answer showed.
  std::string final_text;
  {
    std::ifstream in(projects.back() / "MIRL.md");
    final_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const bool a_last = final_text.find("rewritten a") != std::string::npos;
  const std::string final_body = std::string("\"body\":\"") + (a_last ? "rewritten a" : "rewritten b") + "\"";
  if (lines[answers.back()].text.find(final_body) == std::string::npos) {
    EXPECT_GE(last_owned, 1u) << all(lines);
  }

  // Afterwards only the last watcher emits: a write to the first project and
  // one to the last give one event, the last project's.
  const auto settled = events_of_one_write(d, [&](Written& w, const std::string& again) {
    write_in_place(projects.front() / "MIRL.md", board("final first" + again));
    write_in_place(projects.back() / "MIRL.md", board("final last" + again), &w);
  });
  if (!settled) {
    if (!::testing::Test::HasFailure()) GTEST_SKIP() << "no write kept its changes closer together than the debounce";
    return;
  }
  const auto& events = *settled;
  ASSERT_EQ(events.size(), 1u) << all(events);
  EXPECT_EQ(events[0].project_path, projects.back().native());
  EXPECT_NE(events[0].text.find("\"body\":\"final last"), std::string::npos);
  EXPECT_EQ(d.finish(), 0);
}

// --- the project reopened at start-up ------------------------------------------

std::string desktop_json(const fs::path& last) {
  std::string s = "{\n  \"last_project\": ";
  json::write_string(s, last.native());
  return s + "\n}";
}

TEST(DispatchWatch, ADeletedLastProjectIsLeftAloneWithItsRecord) {
  ScratchTree t;
  const fs::path gone = project(t, "gone");
  const fs::path record = t.write("home/.mirl/desktop.json", desktop_json(gone));
  fs::remove_all(gone);
  const auto mtime = fs::last_write_time(record);
  const std::string bytes = mirl::testing::read_text(record);
  std::this_thread::sleep_for(milliseconds(20));  // a rewrite would show in the mtime
  {
    Dispatch d(t);
    d.send(R"({"cmd":"snapshot"})");
    auto a = d.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->second.text, R"({"err":"no project is open"})");
    EXPECT_EQ(d.finish(), 0);
  }
  EXPECT_EQ(mirl::testing::read_text(record), bytes);
  EXPECT_EQ(fs::last_write_time(record), mtime);
}

TEST(DispatchWatch, ALastTaskFileIsSelectedAndWatched) {
  ScratchTree t;
  const fs::path p = project(t, "p", "in the main file");
  const std::string todo = "---\nmirl-spec: 1\n---\n\n- [ ] kept <!--t:bbbbb1-->\n";
  t.write("p/todo.md", todo);
  t.write("home/.mirl/desktop.json", desktop_json(p / "todo.md"));
  Dispatch d(t);
  d.send(R"({"cmd":"snapshot"})");
  auto a = d.answer();
  ASSERT_TRUE(a);
  EXPECT_NE(a->second.text.find("\"body\":\"kept\""), std::string::npos) << a->second.text;
  EXPECT_EQ(a->second.text.find("in the main file"), std::string::npos) << a->second.text;
  std::this_thread::sleep_for(kQuiet);
  const auto settled = events_of_one_write(d, [&](Written& w, const std::string& again) {
    write_in_place(p / "todo.md", "---\nmirl-spec: 1\n---\n\n- [ ] changed" + again + " <!--t:bbbbb1-->\n", &w);
  });
  if (!settled) {
    if (!::testing::Test::HasFailure()) GTEST_SKIP() << "no write kept its changes closer together than the debounce";
    return;
  }
  const auto& events = *settled;
  ASSERT_EQ(events.size(), 1u) << all(events);
  EXPECT_EQ(events[0].name, kChanged);
  EXPECT_NE(events[0].text.find("\"body\":\"changed"), std::string::npos) << events[0].text;
}

// --- the agent feed ----------------------------------------------------------

TEST(DispatchWatch, TheAgentFeedFolderIsMadeAndARenameOntoTheStoreRaisesAiChanged) {
  ScratchTree t;
  const fs::path store = t / "ai/sessions.json";  // its folder does not exist yet
  ASSERT_FALSE(fs::exists(store.parent_path()));
  Dispatch d(t);
  const std::size_t mark = d.ok(R"({"cmd":"desktop_status"})");  // answered once the set-up hook ran
  ASSERT_TRUE(fs::is_directory(store.parent_path()));
  t.write("ai/.sessions.json.tmp", "{}");
  const auto renamed = Clock::now();
  fs::rename(store.parent_path() / ".sessions.json.tmp", store);
  ASSERT_TRUE(d.wait_event(mark + 1, milliseconds(5000))) << "no event";
  std::this_thread::sleep_for(kQuiet);
  const auto events = d.events_after(mark);
  ASSERT_EQ(events.size(), 1u) << all(events);
  EXPECT_EQ(events[0].text, R"({"event":"desktop://ai-changed","payload":null})");
  EXPECT_GE(ms_between(renamed, events[0].at), 150.0);
  // "About 150 ms": generous above, for a loaded machine.
  EXPECT_LE(ms_between(renamed, events[0].at), 1000.0);
}

}  // namespace
