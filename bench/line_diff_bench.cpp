// The line diff of previews on 2 MiB task files: one line changed, and one
// task moved from the top to the bottom (the whole file between the two
// places is the uncommon middle). Beside it the table diff the previews ran
// before, which refuses the move, and the 2,100-task board whose move it
// already refused. Last, the whole history preview of a 2 MiB file through
// the desktop's current-project service, answer written as JSON included
// (read, parse and hash of the current file, load of the stored one, diff).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/board_json.hpp"
#include "line_diff.hpp"
#include "mirl/history.hpp"
#include "project_service.hpp"
#include "task_file_access.hpp"

namespace fs = std::filesystem;
namespace history = mirl::history;

namespace {

const std::string kHead = "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n\n## Todo\n";

std::string task_line(std::size_t k) {
  return "- [ ] task number " + std::to_string(k) + " with a little text to read <!--t:t" + std::to_string(100000 + k) +
         "-->\n";
}

// A board of `tasks` tasks, or of as many as fill `bytes`.
std::string board(std::size_t bytes, std::size_t tasks = 0) {
  std::string s = kHead;
  for (std::size_t k = 0; tasks != 0 ? k < tasks : s.size() + 64 < bytes; ++k) s += task_line(k);
  return s + "\n## Done\n";
}

std::string one_line_changed(std::string s) {
  const std::size_t at = s.find("- [ ]", s.size() / 2);
  s[at + 3] = 'x';
  return s;
}

// The first task taken out and put under the last heading.
std::string first_task_moved(std::string s) {
  const std::string first = task_line(0);
  s.erase(s.find(first), first.size());
  return s + first;
}

void run(benchmark::State& state, const std::string& left, const std::string& right, bool reference) {
  for (auto _ : state) {
    if (reference) {
      auto d = history::detail::table_diff_lines(left, right);
      if (!d) {
        state.SkipWithError(("table diff refused: " + mirl::fmt_core_error(d.error())).c_str());
        return;
      }
      benchmark::DoNotOptimize(d->hunks.data());
    } else {
      auto d = history::diff_lines(left, right);
      benchmark::DoNotOptimize(d->hunks.data());
    }
  }
  state.counters["lines"] = static_cast<double>(history::split_lines(left).size());
  state.counters["bytes"] = static_cast<double>(left.size());
}

void BM_DiffOneLineChanged2MiB(benchmark::State& state) {
  const std::string l = board(2 << 20), r = one_line_changed(l);
  run(state, l, r, false);
}
BENCHMARK(BM_DiffOneLineChanged2MiB)->Unit(benchmark::kMillisecond);

void BM_TableDiffOneLineChanged2MiB(benchmark::State& state) {
  const std::string l = board(2 << 20), r = one_line_changed(l);
  run(state, l, r, true);
}
BENCHMARK(BM_TableDiffOneLineChanged2MiB)->Unit(benchmark::kMillisecond);

void BM_DiffTaskMovedAcross2MiB(benchmark::State& state) {
  const std::string l = board(2 << 20), r = first_task_moved(l);
  run(state, l, r, false);
}
BENCHMARK(BM_DiffTaskMovedAcross2MiB)->Unit(benchmark::kMillisecond);

void BM_TableDiffTaskMovedAcross2MiB(benchmark::State& state) {
  const std::string l = board(2 << 20), r = first_task_moved(l);
  run(state, l, r, true);
}
BENCHMARK(BM_TableDiffTaskMovedAcross2MiB)->Unit(benchmark::kMillisecond);

// The board the table diff already refused a move on.
void BM_DiffTaskMovedAcross2100Tasks(benchmark::State& state) {
  const std::string l = board(0, 2'100), r = first_task_moved(l);
  run(state, l, r, false);
}
BENCHMARK(BM_DiffTaskMovedAcross2100Tasks)->Unit(benchmark::kMillisecond);

// The largest move the table diff took: 1,990 tasks, a middle just inside its budget.
void BM_DiffTaskMovedAcross1990Tasks(benchmark::State& state) {
  const std::string l = board(0, 1'990), r = first_task_moved(l);
  run(state, l, r, false);
}
BENCHMARK(BM_DiffTaskMovedAcross1990Tasks)->Unit(benchmark::kMillisecond);

void BM_TableDiffTaskMovedAcross1990Tasks(benchmark::State& state) {
  const std::string l = board(0, 1'990), r = first_task_moved(l);
  run(state, l, r, true);
}
BENCHMARK(BM_TableDiffTaskMovedAcross1990Tasks)->Unit(benchmark::kMillisecond);

// Every line of a 10,000-line checklist changed by its adoption.
void BM_DiffChecklistAdopted10000Lines(benchmark::State& state) {
  std::string list, adopted = "---\nmirl-spec: 1\n---\n";
  for (int k = 0; k < 10'000; ++k) {
    list += "- [ ] item " + std::to_string(k) + "\n";
    adopted += "- [ ] item " + std::to_string(k) + " <!--t:i" + std::to_string(100000 + k) + "-->\n";
  }
  run(state, list, adopted, false);
}
BENCHMARK(BM_DiffChecklistAdopted10000Lines)->Unit(benchmark::kMillisecond);

// The worst a preview meets: 2 MiB of two short lines in random order on
// each side, where no alignment is cheap; the work bound ends it.
void BM_DiffPastTheWorkBound2MiB(benchmark::State& state) {
  std::uint32_t seed = 7;
  auto text = [&] {
    std::string s;
    while (s.size() < (2u << 20)) {
      seed = seed * 1664525u + 1013904223u;
      s += (seed >> 16) & 1 ? "a\n" : "b\n";
    }
    return s;
  };
  const std::string l = text(), r = text();
  run(state, l, r, false);
}
BENCHMARK(BM_DiffPastTheWorkBound2MiB)->Unit(benchmark::kMillisecond);

// history_preview of a 2 MiB file against its restore point from before `edit`.
void preview(benchmark::State& state, std::string (*edit)(std::string)) {
  const fs::path dir = fs::path(MIRL_BENCH_SCRATCH) / "line-diff-preview";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path task = dir / "MIRL.md";
  const std::string before = board(2 << 20);
  { std::ofstream(task, std::ios::binary) << before; }
  if (!mirl::desktop::record_restore_point(dir / ".mirl/history", task, "board-move")) {
    state.SkipWithError("restore point not recorded");
    return;
  }
  { std::ofstream(task, std::ios::binary) << edit(before); }
  mirl::desktop::AppState app;
  {
    auto core = mirl::desktop::lock_backend(app);
    (*core)->root = fs::canonical(dir);
    (*core)->source = "MIRL.md";
  }
  for (auto _ : state) {
    auto p = mirl::desktop::preview_history_version(app, 1, std::string("MIRL.md"));
    if (!p) {
      state.SkipWithError(("preview failed: " + p.error()).c_str());
      break;
    }
    std::string out;
    mirl::json::Writer w(out);
    mirl::desktop::commands::serialize_rewrite_proposal(w, *p);
    benchmark::DoNotOptimize(out.data());
  }
  fs::remove_all(dir);
}

void BM_HistoryPreviewOneLineChanged2MiB(benchmark::State& state) { preview(state, one_line_changed); }
BENCHMARK(BM_HistoryPreviewOneLineChanged2MiB)->Unit(benchmark::kMillisecond);

void BM_HistoryPreviewTaskMoved2MiB(benchmark::State& state) { preview(state, first_task_moved); }
BENCHMARK(BM_HistoryPreviewTaskMoved2MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
