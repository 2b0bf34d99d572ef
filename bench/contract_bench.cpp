// Refusing hostile contract files: a billion-laughs file of about 1 KB and a
// file nested past the level cap must fail in well under 100 ms and 50 MB.
// Counter peak_rss_growth_mb: how far one load in a fresh child process
// raises that process's peak resident size.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "mirl/project_contract.hpp"

namespace {

namespace fs = std::filesystem;

std::string bomb() {
  std::string text = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i < 9; ++i) {
    text += fmt::format("a{}: &a{} [", i, i);
    for (int k = 0; k < 9; ++k) text += fmt::format("{}*a{}", k ? ", " : "", i - 1);
    text += "]\n";
  }
  return text;
}

std::string deep() {
  return "schema_version: 1\nproject: " + std::string(5000, '[') + std::string(5000, ']') + "\n";
}

// A "VmRSS:"-style line of /proc/self/status in kB, or -1.
long status_kb(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// Peak resident growth of one load, measured in a fresh run of this program
// so that no heap kept from earlier runs hides it. -1 when that run failed.
double peak_rss_growth_mb(const fs::path& root) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execl("/proc/self/exe", "contract_bench", "--peak-of", root.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[64];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) return -1;
  return std::stod(out) / 1024.0;
}

// The measuring run: prints the growth in kB.
int measure_peak(const char* root) {
  // Start the peak afresh at the current size.
  if (!(std::ofstream("/proc/self/clear_refs") << "5")) return 1;
  const long before = status_kb("VmRSS:");
  auto r = mirl::project_contract::load_project_contract(root);
  benchmark::DoNotOptimize(r);
  const long after = status_kb("VmHWM:");
  if (before < 0 || after < 0) return 1;
  std::printf("%ld\n", after - before);
  return 0;
}

void run(benchmark::State& state, const std::string& text) {
  const fs::path root = fs::path(MIRL_BENCH_SCRATCH) / "contract";
  fs::create_directories(root / ".bresk");
  std::ofstream(root / ".bresk" / "project.yaml", std::ios::binary | std::ios::trunc) << text;
  for (auto _ : state) {
    auto r = mirl::project_contract::load_project_contract(root);
    if (r) state.SkipWithError("the hostile file loaded");
    benchmark::DoNotOptimize(r);
  }
  state.counters["peak_rss_growth_mb"] = peak_rss_growth_mb(root);
  state.counters["file_bytes"] = static_cast<double>(text.size());
}

void BM_ContractAliasBomb(benchmark::State& state) { run(state, bomb()); }
void BM_ContractDeepNesting(benchmark::State& state) { run(state, deep()); }

BENCHMARK(BM_ContractAliasBomb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContractDeepNesting)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--peak-of") return measure_peak(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
