// The ignore-aware walker with discovery's settings, and discovery itself.
//   walk_bench --list ROOT   prints the files the walk yields (for comparison
//                            with another lister), one absolute path a line
//   walk_bench [benchmark flags]   with MIRL_BENCH_TREE naming a tree to walk
//                            and MIRL_BENCH_RESTORE a project folder with
//                            many restore points
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/walk.hpp"
#include "mirl/project.hpp"

namespace {

// The filter compares the entry's own name, not its path or kind, so these names are refused at
// whatever depth the walker asks, and a plain file called build is refused like a folder.
mirl::util::WalkOptions discovery_settings(const std::string& root) {
  mirl::util::WalkOptions o = mirl::util::standard_walk_options(root);
  o.sorted = true;
  o.filter = [](const mirl::util::WalkEntry& e) {
    const std::string_view n = e.name();
    return n != ".git" && n != "dist" && n != "build" && n != "target" && n != "node_modules";
  };
  return o;
}

// Paths gather in one buffer that is written out whenever it passes 1 MiB (1,048,576 bytes), which
// keeps the number of writes low on a large tree. Error items and entries that are not files print
// nothing.
int list(const std::string& root) {
  std::string out;
  out.reserve(1 << 20);
  mirl::util::walk(discovery_settings(root), [&](const mirl::util::WalkItem& item) {
    if (!item.is_error && item.entry.kind == mirl::util::EntryKind::File) {
      out += item.entry.path;
      out += '\n';
      if (out.size() > (1 << 20)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
    return mirl::util::WalkControl::Continue;
  });
  // Writes what is left since the last flush; for a listing under 1 MiB this is the only write.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Null when the variable is unset, so callers test the result before making a string or path of
// it.
const char* tree() { return std::getenv("MIRL_BENCH_TREE"); }
const char* restore() { return std::getenv("MIRL_BENCH_RESTORE"); }

// Shared by both discovery benchmarks. A null root or a failed discovery marks the run as skipped
// and returns at once, since the library leaves it to the benchmark to exit after SkipWithError.
// The counter holds the source count of the last pass, not a sum.
void discover(benchmark::State& state, const char* root) {
  if (!root) {
    state.SkipWithError("folder not given");
    return;
  }
  std::size_t sources = 0;
  for (auto _ : state) {
    auto d = mirl::project::discover_sources(std::filesystem::path(root));
    if (!d) {
      state.SkipWithError(mirl::fmt_core_error(d.error()).c_str());
      return;
    }
    sources = d->sources.size();
    benchmark::DoNotOptimize(d);
  }
  state.counters["sources"] = static_cast<double>(sources);
}

void BM_DiscoverTree(benchmark::State& state) { discover(state, tree()); }
BENCHMARK(BM_DiscoverTree)->Unit(benchmark::kMillisecond);

// Writability examines every restore point beside the source.
void BM_DiscoverWithRestorePoints(benchmark::State& state) { discover(state, restore()); }
BENCHMARK(BM_DiscoverWithRestorePoints)->Unit(benchmark::kMillisecond);

// Times the walk alone, with a callback that only counts, to set beside BM_DiscoverTree on the
// same tree. Building the settings falls inside the timed loop.
void BM_WalkDiscoverySettings(benchmark::State& state) {
  if (!tree()) {
    state.SkipWithError("MIRL_BENCH_TREE is not set");
    return;
  }
  std::size_t files = 0;
  for (auto _ : state) {
    // Reset on each pass; otherwise 3 passes over 100 files would report 300.
    files = 0;
    mirl::util::walk(discovery_settings(tree()), [&](const mirl::util::WalkItem& item) {
      if (!item.is_error && item.entry.kind == mirl::util::EntryKind::File) ++files;
      return mirl::util::WalkControl::Continue;
    });
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_WalkDiscoverySettings)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Tested before the library sees the arguments, because --list is not one of its flags.
  if (argc == 3 && std::strcmp(argv[1], "--list") == 0) return list(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
