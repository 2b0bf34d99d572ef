// The repository scan over a large real tree (MIRL_BENCH_TREE), with two
// modes for the comparison script (scan_vs_rg.sh):
//   scan_tree_bench --dump <files-out> <findings-out>   what it walked and found
//   scan_tree_bench --time                              one scan's wall time in ms
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include <benchmark/benchmark.h>

#include "mirl/scan.hpp"
#include "util/walk.hpp"

namespace {

// Scans the folder named by an environment variable, either as a repeated benchmark, as a listing
// for comparison or as one timed run. main picks the mode, and each mode fetches the root itself
// and gives up if the variable is unset. The listing mode also checks the scan against a separate
// walk of the same tree and reports the outcome in its exit code.
const char* bench_tree() { return std::getenv("MIRL_BENCH_TREE"); }

void BM_ScanTree(benchmark::State& state) {
  const char* root = bench_tree();
  if (root == nullptr) {
    state.SkipWithError("set MIRL_BENCH_TREE to a folder to scan");
    return;
  }
  const auto jobs = static_cast<unsigned>(state.range(0));
  // Declared outside the loop because the counters are set after it; they show the last pass.
  std::uint64_t findings = 0, files = 0;
  for (auto _ : state) {
    const auto report = mirl::scan::scan_tree(root, true, true, {}, {}, jobs);
    findings = report.loose_checkboxes.size() + report.code_comments.size();
    files = report.stats.files_scanned + report.stats.files_skipped;
    benchmark::DoNotOptimize(findings);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["findings"] = static_cast<double>(findings);
}
// 0 = the default thread count, 1 = everything on the calling thread.
BENCHMARK(BM_ScanTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Returns 0 if the scan accounts for every file walked, 1 if the counts differ and 2 without a
// tree: 5,000 walked needs, say, 4,800 scanned and 200 skipped.
int dump(const char* files_out, const char* findings_out) {
  const char* root = bench_tree();
  if (root == nullptr) {
    std::cerr << "set MIRL_BENCH_TREE\n";
    return 2;
  }
  std::ofstream files(files_out), findings(findings_out);
  // The walk with the scan's own settings, listed relative to the root.
  std::uint64_t walked = 0;
  mirl::util::walk(mirl::util::standard_walk_options(root), [&](const mirl::util::WalkItem& item) {
    // Errors are ruled out before the entry is read, and folders are left out because the total is
    // compared with file counts.
    if (!item.is_error && item.entry.kind == mirl::util::EntryKind::File) {
      files << mirl::scan::display_relative_path(root, item.entry.path) << '\n';
      ++walked;
    }
    return mirl::util::WalkControl::Continue;
  });
  const auto report = mirl::scan::scan_tree(root, true, true, {}, {});
  for (const auto& f : report.loose_checkboxes) findings << "md\t" << f.path << ':' << f.line << '\n';
  for (const auto& f : report.code_comments) findings << "code\t" << f.path << ':' << f.line << '\n';
  std::cout << "walked " << walked << " files; scanned " << report.stats.files_scanned << ", skipped "
            << report.stats.files_skipped << "; " << report.loose_checkboxes.size() << " checkboxes, "
            << report.code_comments.size() << " comments\n";
  return report.stats.files_scanned + report.stats.files_skipped == walked ? 0 : 1;
}

// Prints the bare number alone, so a script can read it; a missing tree shows only in exit code 2.
int time_once() {
  const char* root = bench_tree();
  if (root == nullptr) return 2;
  const auto start = std::chrono::steady_clock::now();
  const auto report = mirl::scan::scan_tree(root, true, true, {}, {});
  // Whole milliseconds, rounded down: 12.9 becomes 12. The clock is read before the report is
  // destroyed, so freeing it is not counted.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  benchmark::DoNotOptimize(report.code_comments.size());
  std::cout << ms.count() << '\n';
  return 0;
}

}  // namespace

// Both modes are matched by exact argument count before the benchmark library sees the command
// line. A --dump with one path falls through and is rejected there as unrecognised, with exit code
// 1.
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--dump") == 0) return dump(argv[2], argv[3]);
  if (argc == 2 && std::strcmp(argv[1], "--time") == 0) return time_once();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
