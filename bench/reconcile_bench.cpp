// `reconcile_task_file` over a repository of 100,000 commits made with
// `git fast-import`, every 1,000th commit a revert of the one before it.
//
//   Reconcile/ranges:40    300 tasks, 40 evidence ranges (10 of open tasks),
//                          20 dependencies, 10 references
//   Reconcile/ranges:400   the same file with 400 ranges (100 open)
//   GitLog                 the reference: `git log --format=%H%x00%B%x00%x1e`
//                          of the same history into /dev/null
//
// Counters: vs_log is the wall time of the reconciliations over that of a
// reference run right after each (the machine's load changes less in
// between than from one benchmark to the next); git_procs is the number of
// git processes one reconciliation starts (counted once, outside the timing,
// through a logging stand-in); peak_rss_mib is this process's peak resident
// size so far.
//
// Target: Reconcile/ranges:40 within 1.5x of GitLog (vs_log at most 1.5). Wall time, median of 5.
// The repository is built once under the scratch folder and kept.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "mirl/parse.hpp"
#include "mirl/reconcile.hpp"
#include "util/git_runner.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr int kCommits = 100'000;
constexpr int kRevertEvery = 1'000;
constexpr int kTasks = 300;

void die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

std::string git_ok(const fs::path& folder, const std::vector<std::string>& args, const std::string& input = {}) {
  auto r = mirl::util::run_process("git", args, folder, input, seconds(600));
  if (!r || r->exit_code != 0) die("git " + args.front() + " failed: " + (r ? r->err : std::string("not run")));
  return r->out;
}

struct Repo {
  fs::path root;
  std::vector<std::string> commits;  // by mark: commits[n] is mark n + 1
};

// A commit of the fast-import stream; the first of a later chunk names its parent.
void put_commit(std::string& out, int n, const std::string& message, const std::string& file,
                const std::string& content, bool from_previous) {
  out += "commit refs/heads/main\nmark :" + std::to_string(n) + "\n";
  out += "committer Bench <bench@example.invalid> " + std::to_string(1'700'000'000 + n) + " +0000\n";
  out += "data " + std::to_string(message.size()) + "\n" + message + "\n";
  if (from_previous) out += "from :" + std::to_string(n - 1) + "\n";
  out += "M 644 inline " + file + "\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
}

std::vector<std::string> read_marks(const fs::path& marks) {
  std::vector<std::string> commits(kCommits);
  std::ifstream in(marks);
  for (std::string mark, oid; in >> mark >> oid;) {
    const int n = std::atoi(mark.c_str() + 1);
    if (n >= 1 && n <= kCommits) commits[static_cast<std::size_t>(n - 1)] = oid;
  }
  for (const std::string& c : commits) {
    if (c.size() != 40) die("marks file is incomplete: " + marks.string());
  }
  return commits;
}

// Chunks of 1,000 commits, so that each revert can name the full hash of the
// commit before it from the marks of the chunk before.
Repo build_repo() {
  Repo repo;
  repo.root = fs::path(MIRL_BENCH_SCRATCH) / "reconcile-100k";
  const fs::path marks = repo.root / ".git" / "bench-marks";
  if (fs::exists(repo.root / ".git" / "bench-built")) {
    repo.commits = read_marks(marks);
    return repo;
  }
  fs::remove_all(repo.root);
  fs::create_directories(repo.root);
  git_ok(repo.root, {"init", "-q", "-b", "main"});
  std::string tip;  // the last commit of the chunk before
  for (int chunk = 0; chunk * kRevertEvery < kCommits; ++chunk) {
    std::string stream;
    for (int k = 0; k < kRevertEvery; ++k) {
      const int n = chunk * kRevertEvery + k + 1;
      const std::string file = "src/f" + std::to_string(n % 100) + ".txt";
      if (k == 0 && chunk > 0) {
        put_commit(stream, n, "Revert \"Change " + std::to_string(n - 1) + "\"\n\nThis reverts commit " + tip + ".\n",
                   "src/f" + std::to_string((n - 1) % 100) + ".txt", "reverted " + std::to_string(n) + "\n", true);
      } else {
        put_commit(stream, n,
                   "Change " + std::to_string(n) + "\n\nMoves the widget along by one step, with a note of why.\n",
                   file, "change " + std::to_string(n) + "\n", k == 0 && chunk > 0);
      }
    }
    git_ok(repo.root,
           {"fast-import", "--quiet", "--import-marks-if-exists=" + marks.string(), "--export-marks=" + marks.string()},
           stream);
    tip = git_ok(repo.root, {"rev-parse", "refs/heads/main"}).substr(0, 40);
  }
  repo.commits = read_marks(marks);
  std::ofstream(repo.root / ".git" / "bench-built") << "";
  return repo;
}

const Repo& repo() {
  static const Repo r = build_repo();
  return r;
}

std::string id_of(int n) {
  char id[16];
  std::snprintf(id, sizeof id, "r%05d", n);
  return id;
}

// 300 tasks; `ranges` evidence ranges over the first tasks (one or two each),
// those of the first tasks open; 20 dependencies and 10 references.
mirl::parse::TaskFile task_file(const Repo& r, int ranges) {
  const int per_task = ranges > kTasks ? 2 : 1;
  const int ranged = ranges / per_task, open = ranged / 4;
  std::string plan = "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n---\n\n## Todo\n\n";
  std::string text = plan;
  for (int t = 0; t < kTasks; ++t) {
    const bool done = t < ranged && t >= open;
    text += std::string(done ? "- [x] " : "- [ ] ") + "Task " + std::to_string(t) + " moves the widget";
    for (int k = 0; t < ranged && k < per_task; ++k) {
      const int range = t * per_task + k;
      // Every fifth range starts at a commit that the next one reverts.
      int from = 1'000 + range * 200;  // a mark
      if (range % 5 == 0) from = (from / kRevertEvery + 1) * kRevertEvery;
      const std::string& a = r.commits[static_cast<std::size_t>(from - 1)];
      const std::string& b = r.commits[static_cast<std::size_t>(from + 2)];
      text += " 🔗" + a.substr(0, 12) + ".." + b.substr(0, 12);
    }
    if (t >= 250 && t < 270) text += " ⛔" + id_of(t - 100);
    if (t >= 280 && t < 290) text += " →docs/plan.md#" + id_of(t);
    text += " <!--t:" + id_of(t) + "-->\n";
  }
  for (int t = 280; t < 290; ++t) plan += "- [ ] Planned " + std::to_string(t) + " <!--t:" + id_of(t) + "-->\n";
  fs::create_directories(r.root / "docs");
  std::ofstream(r.root / "docs" / "plan.md", std::ios::binary) << plan;
  auto f = mirl::parse::parse_task_file(std::move(text));
  if (!f) die("task file does not parse");
  return std::move(*f);
}

double peak_rss_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// git processes of one reconciliation, through a stand-in that logs each start.
std::size_t count_git_processes(const Repo& r, const mirl::parse::TaskFile& file) {
  const fs::path bin = fs::path(MIRL_BENCH_SCRATCH) / "reconcile-bin";
  fs::create_directories(bin);
  std::string real;
  std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; real.empty() && std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((fs::path(dir) / "git").c_str(), X_OK) == 0) real = (fs::path(dir) / "git").string();
  }
  std::ofstream(bin / "git") << "#!/bin/sh\necho x >> '" << (bin / "calls").string() << "'\nexec '" << real
                             << "' \"$@\"\n";
  ::chmod((bin / "git").c_str(), 0755);
  fs::remove(bin / "calls");
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  (void)mirl::reconcile::reconcile_task_file({r.root}, file, {});
  ::setenv("PATH", saved.c_str(), 1);
  std::ifstream in(bin / "calls");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// `git log` of the history into /dev/null; false when it fails.
bool log_to_null(const std::string& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"git", "-C", dir, "log", "--format=%H%x00%B%x00%x1e"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Reconcile(benchmark::State& state) {
  const Repo& r = repo();
  const int ranges = static_cast<int>(state.range(0));
  const mirl::parse::TaskFile file = task_file(r, ranges);
  const std::size_t reverted = static_cast<std::size_t>((ranges + 4) / 5);
  // The reference runs right after each reconciliation, so both see the
  // same load on a shared machine; vs_log is their ratio of wall times.
  duration<double> ours{0}, reference{0};
  for (auto _ : state) {
    const auto start = steady_clock::now();
    auto report = mirl::reconcile::reconcile_task_file({r.root}, file, {});
    const auto done = steady_clock::now();
    if (!report || !report->skipped.empty() || report->errors.size() != reverted) {
      state.SkipWithError("unexpected report");
      return;
    }
    benchmark::DoNotOptimize(report);
    state.PauseTiming();
    const auto ref_start = steady_clock::now();
    if (!log_to_null(r.root.string())) {
      state.SkipWithError("git log failed");
      return;
    }
    reference += steady_clock::now() - ref_start;
    ours += done - start;
    state.ResumeTiming();
  }
  state.counters["vs_log"] = ours / reference;
  state.counters["git_procs"] = static_cast<double>(count_git_processes(r, file));
  state.counters["peak_rss_mib"] = peak_rss_mib();
}

// The history read alone, its output thrown away.
void BM_GitLog(benchmark::State& state) {
  const std::string dir = repo().root.string();
  for (auto _ : state) {
    if (!log_to_null(dir)) {
      state.SkipWithError("git log failed");
      return;
    }
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
}

void shape(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_GitLog)->Apply(shape);
BENCHMARK(BM_Reconcile)->ArgName("ranges")->Arg(40)->Arg(400)->Apply(shape);

BENCHMARK_MAIN();
