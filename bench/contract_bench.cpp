// Refusing hostile contract files: a billion-laughs file of about 1 KB and a
// file nested past the level cap must fail in well under 100 ms and 50 MB.
// Counters: peak_heap_mb is the most heap held at once during one load.

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "mirl/project_contract.hpp"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_alloc(void* p) {
  if (!p) return;
  const std::size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p) g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace fs = std::filesystem;

std::string bomb() {
  std::string text = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i < 9; ++i) {
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 9; ++k) text += (k ? ", *a" : "*a") + std::to_string(i - 1);
    text += "]\n";
  }
  return text;
}

std::string deep() {
  return "schema_version: 1\nproject: " + std::string(5000, '[') + std::string(5000, ']') + "\n";
}

void run(benchmark::State& state, const std::string& text) {
  const fs::path root = fs::path(MIRL_BENCH_SCRATCH) / "contract";
  fs::create_directories(root / ".bresk");
  std::ofstream(root / ".bresk" / "project.yaml", std::ios::binary | std::ios::trunc) << text;
  std::size_t worst = 0;
  for (auto _ : state) {
    const std::size_t before = g_live.load();
    g_peak.store(before);
    auto r = mirl::project_contract::load_project_contract(root);
    worst = std::max(worst, g_peak.load() - before);
    if (r) state.SkipWithError("the hostile file loaded");
    benchmark::DoNotOptimize(r);
  }
  state.counters["peak_heap_mb"] = static_cast<double>(worst) / (1024.0 * 1024.0);
  state.counters["file_bytes"] = static_cast<double>(text.size());
}

void BM_ContractAliasBomb(benchmark::State& state) { run(state, bomb()); }
void BM_ContractDeepNesting(benchmark::State& state) { run(state, deep()); }

BENCHMARK(BM_ContractAliasBomb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContractDeepNesting)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
