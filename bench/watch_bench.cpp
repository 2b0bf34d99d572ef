// Arming the task-file watcher over a tree: one inotify watch per folder.
//   watch_bench --arm ROOT   arms a recursive watcher over ROOT 7 times and
//                            prints the median in milliseconds
//   watch_bench [benchmark flags]   with MIRL_BENCH_WATCH_TREE naming a tree
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if __has_include("watch/inotify_watcher.hpp")
#include "watch/inotify_watcher.hpp"
#define MIRL_HAVE_WATCH 1
#endif

namespace {

#ifdef MIRL_HAVE_WATCH
using mirl::desktop::watch::InotifyWatcher;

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
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef MIRL_HAVE_WATCH
  if (argc == 3 && std::strcmp(argv[1], "--arm") == 0) return arm(argv[2]);
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
