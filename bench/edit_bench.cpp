// One checkbox edit and one move in a 5,000-task file (the re-parse and the
// check of the tasks included) against the atomic write of the same bytes on
// the project's disk.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "mirl/io.hpp"
#include "mirl/parse.hpp"
#include "mirl/write.hpp"

namespace {

using namespace mirl;
using namespace mirl::io;

std::string big_file() {
  std::string s = "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n";
  s += "## Todo\n";
  for (int i = 0; i < 5000; ++i) {
    s += "- [ ] task number " + std::to_string(i) + " #tag !2 <!--t:t" + std::to_string(100000 + i) + "-->\n";
  }
  return s;
}

const parse::TaskFile& parsed() {
  static const parse::TaskFile f = *parse::parse_task_file(big_file());
  return f;
}

void BM_ParseOnly(benchmark::State& state) {
  const std::string text = big_file();
  for (auto _ : state) {
    auto r = parse::parse_task_file(text);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_ApplyCheckbox(benchmark::State& state) {
  const parse::TaskFile& f = parsed();
  const std::vector<write::EditOp> ops{write::EditCheckbox{2500, true}};
  for (auto _ : state) {
    auto r = write::apply_edit_ops(f, ops);
    if (!r) state.SkipWithError("edit failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ApplyCheckbox)->Unit(benchmark::kMillisecond);

// A move changes where tasks are: every stable ID is followed to its new
// parent and column before the text is accepted.
void BM_ApplyMoveToColumnEnd(benchmark::State& state) {
  const parse::TaskFile& f = parsed();
  write::MoveSubtree move;
  move.placement = write::Placement{write::PlacementKind::ColumnEnd, 0};
  move.column_id = "todo";
  move.task = 10;
  const std::vector<write::EditOp> ops{move};
  for (auto _ : state) {
    auto r = write::apply_edit_ops(f, ops);
    if (!r) state.SkipWithError("edit failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ApplyMoveToColumnEnd)->Unit(benchmark::kMillisecond);

void BM_WriteAtomic(benchmark::State& state) {
  std::filesystem::create_directories(MIRL_BENCH_SCRATCH);
  const std::filesystem::path target = std::filesystem::path(MIRL_BENCH_SCRATCH) / "edit_bench_MIRL.md";
  std::string a = big_file();
  std::string b = a;
  b[b.find("[ ]")+1] = 'x';
  bool flip = false;
  for (auto _ : state) {
    // Alternate contents so the unchanged-bytes shortcut never applies.
    auto r = write_atomic(target, flip ? a : b);
    flip = !flip;
    if (!r) state.SkipWithError("write failed");
  }
  std::filesystem::remove(target);
}
BENCHMARK(BM_WriteAtomic)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
