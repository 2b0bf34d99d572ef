// The task-file watcher: arming it over a tree, and the time from a rename
// onto the task file to the "desktop://snapshot-changed" event it raises.
//   watch_bench --arm ROOT   arms a recursive watcher over ROOT 7 times and
//                            prints the median in milliseconds
//   watch_bench --latency [RUNS]
//                            rename-to-event median and p95 for a 200-task and
//                            a 5,000-task file beside the `snapshot` command's
//                            own time on the same project; exit 1 when either
//                            exceeds the debounce plus 1.5x the snapshot time
//   watch_bench [benchmark flags]   with MIRL_BENCH_WATCH_TREE naming a tree
//
// The latency runs the program's own start-up, dispatcher and commands in
// this process (the release build has no mirl-dispatch); the event is timed
// as it reaches the queue the program's writer drains.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if __has_include("watch/inotify_watcher.hpp")
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>

#include "commands/desktop_handle.hpp"
#include "commands/dispatcher.hpp"
#include "commands/routes.hpp"
#include "lib/startup.hpp"
#include "mirl/json.hpp"
#include "watch/inotify_watcher.hpp"
#include "watch/watch_loop.hpp"
#define MIRL_HAVE_WATCH 1
#endif

namespace {

#ifdef MIRL_HAVE_WATCH
using mirl::desktop::watch::InotifyWatcher;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace cmd = mirl::desktop::commands;

int arm(const char* root) {
  std::vector<double> ms;
  std::size_t watches = 0;
  for (int i = 0; i < 7; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto w = InotifyWatcher::create(root, true);
    const auto t1 = std::chrono::steady_clock::now();
    if (!w) {
      std::fprintf(stderr, "%s\n", w.error().c_str());
      return 1;
    }
    watches = (*w)->watch_count();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.1f %zu\n", ms[3], watches);
  return 0;
}

void BM_ArmTree(benchmark::State& state) {
  const char* root = std::getenv("MIRL_BENCH_WATCH_TREE");
  if (!root) {
    state.SkipWithError("MIRL_BENCH_WATCH_TREE is not set");
    return;
  }
  for (auto _ : state) {
    auto w = InotifyWatcher::create(root, true);
    if (!w) {
      state.SkipWithError(w.error().c_str());
      return;
    }
    state.counters["watches"] = static_cast<double>((*w)->watch_count());
  }
}
BENCHMARK(BM_ArmTree)->Unit(benchmark::kMillisecond);

// --- rename to event -------------------------------------------------------

std::string edit_mark(int mark) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "edit-%06d", mark);
  return buf;
}

// A board of `tasks` tasks over three columns; `mark` changes one body.
std::string board(int tasks, int mark) {
  std::string s =
      "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: doing, name: Doing}\n"
      "  - {id: done, name: Done, type: done}\n---\n\n# Tasks\n";
  const char* names[] = {"Todo", "Doing", "Done"};
  for (int c = 0; c < 3; ++c) {
    s += "\n## ";
    s += names[c];
    s += "\n\n";
    for (int i = c; i < tasks; i += 3) {
      s += c == 2 ? "- [x] " : "- [ ] ";
      s += "task number " + std::to_string(i);
      if (i == 0) s += " " + edit_mark(mark);
      s += " #tag !2 <!--t:t" + std::to_string(100000 + i) + "-->\n";
    }
  }
  return s;
}

// The program's states and dispatcher over one project in the scratch folder.
class Project {
 public:
  explicit Project(int tasks) : tasks_(tasks) {
    dir_ = fs::path(MIRL_BENCH_SCRATCH) / ("watch-latency-" + std::to_string(tasks));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    // Never the real ~/.mirl.
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("TMPDIR", dir_.c_str(), 1);
    ::setenv("MIRL_AI_STORE", (dir_ / "ai/sessions.json").c_str(), 1);
    ::setenv("MIRL_WORKSPACE_STORE", (dir_ / "ws").c_str(), 1);
    ::setenv("MIRL_READING_STORE", (dir_ / "reading").c_str(), 1);
    project_ = dir_ / "p";
    fs::create_directories(project_);
    write(project_ / "MIRL.md", board(tasks, 0));
    desktop_ = mirl::desktop::build_desktop_states(std::cerr);
    dispatcher_ = std::make_unique<cmd::Dispatcher>(cmd::DesktopHandle(desktop_.registry, queue_));
    cmd::route_commands(*dispatcher_);
    std::string args = "{\"path\":";
    mirl::json::write_string(args, project_.native());
    opened_ = call("open_project", args + "}");
    settle();
  }
  ~Project() {
    {
      std::lock_guard lock(desktop_.app->task_watcher.mu);
      desktop_.app->task_watcher.handle.reset();
    }
    dispatcher_.reset();
    fs::remove_all(dir_);
  }

  bool opened() const { return opened_; }

  // One answered command; false on an error answer.
  bool call(const std::string& name, const std::string& args) {
    auto done = std::make_shared<std::promise<bool>>();
    auto answered = done->get_future();
    auto parsed = mirl::json::parse(args);
    if (!parsed) return false;
    dispatcher_->invoke(cmd::Invocation{name, cmd::Payload::json(*parsed),
                                        cmd::Responder(name, [done](bool ok, std::string) { done->set_value(ok); })});
    return answered.get();
  }

  double snapshot_ms() {
    const auto t0 = Clock::now();
    if (!call("snapshot", "{}")) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }

  // Renames a new version onto the task file; milliseconds until its event
  // (negative: none within 5 s, or a wrong one).
  double rename_to_event() {
    const fs::path tmp = project_ / ".MIRL.md.bench";
    write(tmp, board(tasks_, ++mark_));
    const auto t0 = Clock::now();
    fs::rename(tmp, project_ / "MIRL.md");
    auto e = queue_->wait_pop(std::chrono::milliseconds(5000));
    const auto t1 = Clock::now();
    if (!e || e->name != "desktop://snapshot-changed") return -1;
    if (e->payload_json.find(edit_mark(mark_)) == std::string::npos) return -1;
    settle();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
  }

  int strays() const { return strays_; }

 private:
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Lets the watcher go quiet; anything raised meanwhile is a stray.
  void settle() {
    while (queue_->wait_pop(std::chrono::milliseconds(250))) ++strays_;
  }

  int tasks_;
  int mark_ = 0;
  int strays_ = 0;
  bool opened_ = false;
  fs::path dir_, project_;
  std::shared_ptr<cmd::EventQueue> queue_ = std::make_shared<cmd::EventQueue>();
  mirl::desktop::DesktopStates desktop_;
  std::unique_ptr<cmd::Dispatcher> dispatcher_;
};

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const std::size_t i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

int latency(int runs) {
  const double debounce = std::chrono::duration<double, std::milli>(mirl::desktop::watch::kTaskFileDebounce).count();
  bool within = true;
  std::printf("%-6s %10s %10s %12s %10s %7s\n", "tasks", "median ms", "p95 ms", "snapshot ms", "target ms", "strays");
  for (int tasks : {200, 5000}) {
    Project p(tasks);
    if (!p.opened()) {
      std::fprintf(stderr, "open_project failed for %d tasks\n", tasks);
      return 1;
    }
    std::vector<double> snap, lat;
    for (int i = 0; i < runs; ++i) snap.push_back(p.snapshot_ms());
    for (int i = 0; i < runs; ++i) {
      const double ms = p.rename_to_event();
      if (ms < 0) {
        std::fprintf(stderr, "no snapshot-changed event for the rename (%d tasks)\n", tasks);
        return 1;
      }
      lat.push_back(ms);
    }
    const double snap_ms = percentile(snap, 0.5);
    const double target = debounce + 1.5 * snap_ms;
    const double med = percentile(lat, 0.5), p95 = percentile(lat, 0.95);
    std::printf("%-6d %10.1f %10.1f %12.1f %10.1f %7d\n", tasks, med, p95, snap_ms, target, p.strays());
    within = within && p95 <= target && p.strays() == 0;
  }
  std::printf("target: p95 within the debounce (%.0f ms) plus 1.5x the snapshot command's median\n", debounce);
  return within ? 0 : 1;
}

// The same measure in the benchmark library's terms: one rename per
// repetition, reported as median and p95 over the repetitions.
void BM_RenameToEvent(benchmark::State& state) {
  static std::unique_ptr<Project> p;
  static int tasks = 0;
  if (!p || tasks != state.range(0)) {
    p.reset();
    tasks = static_cast<int>(state.range(0));
    p = std::make_unique<Project>(tasks);
  }
  for (auto _ : state) {
    const double ms = p->rename_to_event();
    if (ms < 0) {
      state.SkipWithError("no snapshot-changed event");
      return;
    }
    state.SetIterationTime(ms / 1000.0);
  }
}
double p95_stat(const std::vector<double>& v) { return percentile(v, 0.95); }
BENCHMARK(BM_RenameToEvent)
    ->Arg(200)
    ->Arg(5000)
    ->Iterations(1)
    ->Repetitions(20)
    ->UseManualTime()
    ->ComputeStatistics("p95", p95_stat)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef MIRL_HAVE_WATCH
  if (argc == 3 && std::strcmp(argv[1], "--arm") == 0) return arm(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "--latency") == 0) return latency(argc >= 3 ? std::atoi(argv[2]) : 30);
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
