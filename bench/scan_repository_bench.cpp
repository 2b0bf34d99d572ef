// The command `scan_repository` over a generated project of 10,000 files
// (code, Markdown, some binaries, a node_modules folder that .gitignore
// excludes), against `rg -n -e TODO -e FIXME -e HACK -e XXX` on the same tree.
// Warm cache, median of 5 repetitions each. Target: the command within 2x of rg.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <benchmark/benchmark.h>

#include "commands/dispatcher.hpp"
#include "commands/routes.hpp"
#include "lib/states.hpp"
#include "mirl/json.hpp"
#include "project_service.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirl::desktop;
using namespace mirl::desktop::commands;

// Generates one project on disk and times two searches of it: the application's own command,
// called in-process through its dispatcher, and rg as a child process. Both sides get the folder
// from tree(), which builds it on first use. Each side first makes one untimed run, which shows
// whether it works at all and warms the file cache. Desktop holds the state the command needs and
// turns its callback answer into a blocking call.
constexpr int kFiles = 10000;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Built once per run; the same tree for both sides.
const fs::path& tree() {
  // The lambda runs on the first call only. The folder stays after the run and is cleared when the
  // next run builds it again.
  static const fs::path root = [] {
    const fs::path r = fs::path(MIRL_BENCH_SCRATCH) / "scan-repository-tree";
    fs::remove_all(r);
    write(r / "MIRL.md", "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n---\n\n## Todo\n\n"
                         "- [ ] Existing thing <!--t:abc123-->\n");
    write(r / ".gitignore", "node_modules/\n");
    std::string code;
    for (int line = 0; line < 60; ++line) {
      code += line % 20 == 3 ? "  // TODO: handle case " + std::to_string(line) + "\n"
                             : "  let value_" + std::to_string(line) + " = compute(input, " + std::to_string(line) + ");\n";
    }
    std::string doc = "# Notes\n\nSome prose about the module.\n\n- [ ] follow up on the design\n- plain item\n";
    std::string binary(4096, '\0');
    // 131 is odd, so the bytes run through all 256 values, NUL included, 16 times over.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    // Of every 100 numbers, 10 become Markdown, 4 images, 20 node_modules scripts and 66 source
    // files; the conditions never overlap. For example, 1234 fails the first three tests and
    // becomes src/m12/f1234.ts.
    for (int i = 0; i < kFiles; ++i) {
      const std::string dir = "src/m" + std::to_string(i / 100) + "/";
      const std::string name = "f" + std::to_string(i);
      if (i % 10 == 0) {
        write(r / (dir + name + ".md"), doc);
      } else if (i % 25 == 1) {
        write(r / (dir + name + ".png"), binary);
      } else if (i % 5 == 2) {
        write(r / ("node_modules/pkg" + std::to_string(i / 200) + "/" + name + ".js"), code);
      } else {
        write(r / (dir + name + (i % 2 ? ".rs" : ".ts")), code);
      }
    }
    return r;
  }();
  return root;
}

// The dispatcher is declared last and so destroyed first, while the registry and the state are
// still held here.
struct Desktop {
  std::shared_ptr<AppState> app = std::make_shared<AppState>();
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  std::unique_ptr<Dispatcher> dispatcher;

  Desktop() {
    states->manage(StateKind::App, app);
    dispatcher = std::make_unique<Dispatcher>(DesktopHandle(states, std::make_shared<EventQueue>()));
    route_commands(*dispatcher);
    // Root and source are set before any scan can start; fs::canonical needs an existing folder,
    // which tree() has created by then.
    auto core = lock_backend(*app);
    (*core)->root = fs::canonical(tree());
    (*core)->source = "MIRL.md";
  }

  // Waits for the answer, which keeps the promise captured by reference alive until then. The
  // command must answer exactly once: with no answer get() would block forever, and a second
  // set_value would throw.
  std::string scan() {
    auto args = mirl::json::Value::object();
    args.add("markdown", true);
    args.add("comments", true);
    std::promise<std::string> answer;
    dispatcher->invoke(Invocation{"scan_repository", Payload::json(std::move(args)),
                                  Responder("scan_repository", [&](bool ok, std::string v) {
                                    // Success and failure share one string; a JSON reply cannot
                                    // begin with the bare word error, so the caller can test the
                                    // prefix.
                                    answer.set_value(ok ? std::move(v) : "error: " + v);
                                  })});
    return answer.get_future().get();
  }
};

void BM_ScanRepositoryCommand(benchmark::State& state) {
  Desktop desktop;
  std::string warm = desktop.scan();
  if (warm.starts_with("error")) {
    state.SkipWithError(warm.c_str());
    return;
  }
  for (auto _ : state) {
    std::string out = desktop.scan();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(warm.size());
}
BENCHMARK(BM_ScanRepositoryCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// rg with its output thrown away, as one child process per run.
int run_rg(const fs::path& root) {
  // The child leaves through _exit, so it neither runs the parent's exit handlers nor flushes its
  // copied stdio buffers. Codes 126 and 127 mean setup or exec failed.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(root.c_str()) != 0) ::_exit(126);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
    ::execlp("rg", "rg", "-n", "-e", "TODO", "-e", "FIXME", "-e", "HACK", "-e", "XXX", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_Ripgrep(benchmark::State& state) {
  const fs::path& root = tree();
  // rg exits with 0 for matches and 1 for none; both show that it ran.
  if (const int rc = run_rg(root); rc != 0 && rc != 1) {
    state.SkipWithError("rg is not available");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run_rg(root));
}
// Wall time is needed here, since the work happens in a child whose CPU time is not the
// benchmark's own.
BENCHMARK(BM_Ripgrep)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
