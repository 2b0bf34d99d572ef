// `load_project_snapshot` over generated git repositories of 200 commits that
// touch the task files: one source of 5,000 tasks, and 50 sources of 100.
//
//   Load/*/cold   a fresh core (empty git cache): the task files' history is read
//   Load/*/warm   the same core again with HEAD unchanged
//   Load/*/nogit  PATH without git: the same load minus the git runs, which
//                 gives the share of the load spent in git
//   Ref/*/cold    `git log --reverse -p` of the same files plus parsing them
//   Ref/*/warm    parsing + projection + one `git rev-parse`
//
// Counters: proc_cpu_ms is this process's CPU per iteration, every thread
// counted (the CPU column counts the benchmark's thread only); git_cpu_ms is
// that of the git children.
//
// Targets: Load cold within 1.5x of Ref cold; Load one/warm within 2x of
// Ref one/warm. Wall time (git runs in child processes); median of 5.
// The repositories are built once per process under the scratch folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "mirl/loading.hpp"
#include "mirl/parse.hpp"
#include "mirl/projection.hpp"
#include "util/git_runner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr int kCommits = 200;
constexpr int kTasksPerCommit = 25;  // 200 x 25 = 5,000 tasks in either layout
constexpr int kManySources = 50;

const std::string kHeader =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n\n"
    "## Todo\n\n";

std::string task_id(int n) {
  char id[16];
  std::snprintf(id, sizeof id, "t%06d", n);
  return id;
}

std::string task_line(int n, bool done) {
  std::string line = done ? "- [x] " : "- [ ] ";
  line += "Task " + std::to_string(n) + " moves the widget along #area" + std::to_string(n % 7);
  if (n % 10 == 0) line += " 📅2026-03-" + std::to_string(10 + n % 15);
  line += " <!--t:" + task_id(n) + "-->\n";
  return line;
}

std::string fmt_source(int s) { return (s < 10 ? "s0" : "s") + std::to_string(s) + "/MIRL.md"; }

void git(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> full = {"-c", "user.name=Bench", "-c", "user.email=bench@example.invalid",
                                   "-c", "commit.gpgsign=false", "-c", "core.autocrlf=false"};
  full.insert(full.end(), args.begin(), args.end());
  auto r = mirl::util::run_process("git", full, folder, {}, seconds(60));
  if (!r || r->exit_code != 0) {
    std::fprintf(stderr, "git %s failed: %s\n", args.front().c_str(), r ? r->err.c_str() : "not run");
    std::exit(1);
  }
}

// CPU milliseconds of this process (all threads) and of its reaped children.
struct CpuUse {
  double self = 0, children = 0;
  static double ms(const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  }
  static CpuUse now() {
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return {ms(self), ms(children)};
  }
};

// Reports the CPU spent since `start` per iteration.
void report_cpu(benchmark::State& state, const CpuUse& start) {
  const CpuUse end = CpuUse::now();
  state.counters["proc_cpu_ms"] = benchmark::Counter(end.self - start.self, benchmark::Counter::kAvgIterations);
  state.counters["git_cpu_ms"] = benchmark::Counter(end.children - start.children, benchmark::Counter::kAvgIterations);
}

struct Repo {
  fs::path root;
  std::vector<std::string> files;  // relative, in path order
  std::size_t tasks = 0;
};

// One file per source; commit c appends 25 tasks to source c % sources and
// ticks the first task of that source's previous commit, so every commit
// both adds and changes marker lines.
Repo build_repo(const std::string& name, int sources) {
  Repo repo;
  repo.root = fs::path(MIRL_BENCH_SCRATCH) / name;
  fs::remove_all(repo.root);
  fs::create_directories(repo.root);
  repo.root = fs::canonical(repo.root);
  for (int s = 0; s < sources; ++s) {
    repo.files.push_back(sources == 1 ? std::string("MIRL.md") : fmt_source(s));
  }
  ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
  ::setenv("GIT_AUTHOR_EMAIL", "bench@example.invalid", 1);
  ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
  ::setenv("GIT_COMMITTER_EMAIL", "bench@example.invalid", 1);
  git(repo.root, {"init", "-q", "-b", "main"});
  std::vector<std::vector<int>> tasks(sources);  // task numbers per source, in line order
  std::vector<std::vector<bool>> done(sources);
  int next = 0;
  for (int c = 0; c < kCommits; ++c) {
    const int s = c % sources;
    if (!tasks[s].empty()) done[s][tasks[s].size() - kTasksPerCommit] = true;
    for (int k = 0; k < kTasksPerCommit; ++k) {
      tasks[s].push_back(next++);
      done[s].push_back(false);
    }
    std::string text = kHeader;
    for (std::size_t k = 0; k < tasks[s].size(); ++k) text += task_line(tasks[s][k], done[s][k]);
    const fs::path file = repo.root / repo.files[s];
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    char date[32];
    std::snprintf(date, sizeof date, "@%d +0000", 1767225600 + c * 3600);
    ::setenv("GIT_AUTHOR_DATE", date, 1);
    ::setenv("GIT_COMMITTER_DATE", date, 1);
    git(repo.root, {"add", "--", repo.files[s]});
    git(repo.root, {"commit", "-q", "--no-verify", "-m", "Tasks of round " + std::to_string(c)});
  }
  // Packed, as a repository that has seen a while of work is.
  git(repo.root, {"gc", "-q"});
  for (const char* v : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL",
                        "GIT_AUTHOR_DATE", "GIT_COMMITTER_DATE"}) {
    ::unsetenv(v);
  }
  repo.tasks = static_cast<std::size_t>(next);
  return repo;
}

const Repo& repo_for(int sources) {
  if (sources == 1) {
    static const Repo one = build_repo("load-snapshot-one", 1);
    return one;
  }
  static const Repo many = build_repo("load-snapshot-many", kManySources);
  return many;
}

mirl::project::DesktopCore fresh_core(const Repo& repo) {
  auto core = mirl::project::new_desktop_core(
      mirl::desktop::core_service_new(seconds(2), std::make_shared<mirl::FakeClock>(year{2026} / 3 / 10)));
  core.root = repo.root;
  return core;
}

// Fails the run unless the snapshot holds every task and, when git ran, the
// history gave nearly every task its evidence start.
bool check(benchmark::State& state, const Repo& repo, const mirl::Result<mirl::desktop::Snapshot>& snap,
           bool with_git) {
  if (!snap) {
    state.SkipWithError(mirl::fmt_core_error(snap.error()).c_str());
    return false;
  }
  std::size_t available = 0;
  for (const auto& t : snap->tasks) {
    available += t.evidence_availability.status == mirl::desktop::EvidenceAvailability::Status::Available;
  }
  // Only the tasks added in HEAD have an empty range.
  const std::size_t expected = with_git ? repo.tasks - kTasksPerCommit : 0;
  if (snap->tasks.size() != repo.tasks || !snap->warnings.empty() || available != expected) {
    const std::string why = "snapshot has " + std::to_string(snap->tasks.size()) + " tasks, " +
                            std::to_string(available) + " with evidence, " + std::to_string(snap->warnings.size()) +
                            " warnings";
    state.SkipWithError(why.c_str());
    return false;
  }
  return true;
}

void BM_LoadCold(benchmark::State& state) {
  const Repo& repo = repo_for(static_cast<int>(state.range(0)));
  const CpuUse start = CpuUse::now();
  for (auto _ : state) {
    auto core = fresh_core(repo);
    auto snap = mirl::project::load_project_snapshot(core, std::nullopt);
    if (!check(state, repo, snap, true)) return;
  }
  report_cpu(state, start);
}

void BM_LoadWarm(benchmark::State& state) {
  const Repo& repo = repo_for(static_cast<int>(state.range(0)));
  auto core = fresh_core(repo);
  if (!check(state, repo, mirl::project::load_project_snapshot(core, std::nullopt), true)) return;
  const CpuUse start = CpuUse::now();
  for (auto _ : state) {
    auto snap = mirl::project::load_project_snapshot(core, std::nullopt);
    if (!check(state, repo, snap, true)) return;
  }
  report_cpu(state, start);
}

// git is looked up on PATH, so an empty folder as PATH leaves every run
// failing at the spawn.
void BM_LoadNoGit(benchmark::State& state) {
  const Repo& repo = repo_for(static_cast<int>(state.range(0)));
  const fs::path empty = fs::path(MIRL_BENCH_SCRATCH) / "load-snapshot-empty-path";
  fs::create_directories(empty);
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.c_str(), 1);
  for (auto _ : state) {
    auto core = fresh_core(repo);
    auto snap = mirl::project::load_project_snapshot(core, std::nullopt);
    if (!check(state, repo, snap, false)) break;
  }
  ::setenv("PATH", saved.c_str(), 1);
}

mirl::parse::TaskFile parse_source(const Repo& repo, const std::string& rel) {
  std::ifstream in(repo.root / rel, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto file = mirl::parse::parse_task_file(std::move(text));
  if (!file) std::abort();
  return std::move(*file);
}

// What a cold load cannot avoid: each file's history and each file's parse.
// `range(1)` 1: one `git log` per file, as a per-file history needs; 0: one
// `git log` over all the files.
void BM_RefCold(benchmark::State& state) {
  const Repo& repo = repo_for(static_cast<int>(state.range(0)));
  const bool per_file = state.range(1) == 1;
  const std::vector<std::string> log = {"log", "--no-textconv", "--no-ext-diff", "--reverse",
                                        "--format=commit:%H", "-p", "--end-of-options", "--"};
  std::size_t bytes = 0;
  const CpuUse start = CpuUse::now();
  for (auto _ : state) {
    bytes = 0;
    if (per_file) {
      for (const std::string& rel : repo.files) {
        const fs::path path = repo.root / rel;
        std::vector<std::string> args = log;
        args.push_back(path.filename().native());
        auto out = mirl::util::run_git(path.parent_path(), args);
        if (!out) return state.SkipWithError(out.error().message.c_str());
        bytes += out->size();
      }
    } else {
      std::vector<std::string> args = log;
      args.insert(args.end(), repo.files.begin(), repo.files.end());
      auto out = mirl::util::run_git(repo.root, args);
      if (!out) return state.SkipWithError(out.error().message.c_str());
      bytes += out->size();
    }
    for (const std::string& rel : repo.files) benchmark::DoNotOptimize(parse_source(repo, rel).tasks.size());
  }
  report_cpu(state, start);
  state.counters["log_bytes"] = static_cast<double>(bytes);
}

// What a warm load cannot avoid: parsing, the projection and one HEAD lookup.
void BM_RefWarm(benchmark::State& state) {
  const Repo& repo = repo_for(static_cast<int>(state.range(0)));
  const CpuUse start = CpuUse::now();
  for (auto _ : state) {
    auto head = mirl::util::run_git(repo.root, std::vector<std::string>{"rev-parse", "--verify", "--end-of-options",
                                                                        "HEAD^{commit}"});
    if (!head) return state.SkipWithError(head.error().message.c_str());
    for (const std::string& rel : repo.files) {
      auto file = parse_source(repo, rel);
      auto projected = mirl::projection::project_tasks(repo.root / rel, file);
      if (!projected) return state.SkipWithError(mirl::fmt_core_error(projected.error()).c_str());
      benchmark::DoNotOptimize(projected->size());
    }
  }
  report_cpu(state, start);
}

void shape(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_LoadCold)->ArgName("sources")->Arg(1)->Arg(kManySources)->Apply(shape);
BENCHMARK(BM_RefCold)->ArgNames({"sources", "per_file"})->Args({1, 1})->Args({kManySources, 1})->Args({kManySources, 0})->Apply(shape);
BENCHMARK(BM_LoadWarm)->ArgName("sources")->Arg(1)->Arg(kManySources)->Apply(shape);
BENCHMARK(BM_RefWarm)->ArgName("sources")->Arg(1)->Arg(kManySources)->Apply(shape);
BENCHMARK(BM_LoadNoGit)->ArgName("sources")->Arg(1)->Arg(kManySources)->Apply(shape);

}  // namespace

BENCHMARK_MAIN();
