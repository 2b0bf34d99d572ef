// Writing a large board and reading a large document, against nlohmann/json
// as the yardstick.

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "commands/board_json.hpp"
#include "mirl/json.hpp"

namespace {

using namespace mirl::desktop::commands;

// Builds a repeatable board whose fields vary with the task index, so that the writers meet nulls,
// nesting, escapes and non-ASCII text. The write benchmarks serialize 5,000 such tasks, one
// straight from the Snapshot and the other from a JSON document that to_ordered prepares before
// timing starts. The parse benchmarks both read one shared text, made by snapshot_json and built
// on first use.
Snapshot big_board(int tasks) {
  Snapshot s;
  s.project_path = "/home/user/projects/example";
  s.revision = "9f2c1e5a7b3d4c10:1718000000000";
  s.columns = {{"todo", "Todo", false, "MIRL.md"}, {"doing", "Doing", false, "MIRL.md"}, {"done", "Done", true, "MIRL.md"}};
  for (int i = 0; i < tasks; ++i) {
    BoardTask t;
    t.id = "k" + std::to_string(100000 + i);
    // The quotes and the tab must be escaped in JSON, while the Chinese letters take several bytes
    // each in UTF-8.
    t.body = "Task number " + std::to_string(i) + " with \"quotes\", a tab\tand 中文 text";
    t.completed = i % 3 == 0;
    // Uses the same test as completed, so finished tasks are exactly the ones in the done column.
    t.column = i % 3 == 0 ? "done" : "todo";
    t.indent_level = static_cast<std::uint64_t>(i % 2);
    // Odd tasks are children of the even task just before them: k100001 has the parent k100000.
    // They also get indent level 1.
    if (i % 2) t.parent_id = "k" + std::to_string(100000 + i - 1);
    if (i % 5 == 0) t.due = "2026-01-05";
    if (i % 4 == 0) t.priority = 2;
    t.tags = {"ui", "backend"};
    if (i % 7 == 0) t.note = "a note\nwith two lines";
    t.evidence_availability = EvidenceAvailability::unavailable("no evidence range");
    t.source_path = "MIRL.md";
    s.tasks.push_back(std::move(t));
  }
  s.sources.push_back(TaskSource{"MIRL.md", "managed", true, "preview", false, 0, false, std::nullopt, s.revision,
                                 static_cast<std::uint64_t>(tasks), CompletionPolicy::Normal});
  return s;
}

// The ordered variant keeps keys in the order they are inserted, where the default nlohmann::json
// sorts them by name.
nlohmann::ordered_json to_ordered(const Snapshot& s) {
  using oj = nlohmann::ordered_json;
  // A missing value becomes an explicit null, so every task object carries the same set of keys.
  auto opt = [](const std::optional<std::string>& v) { return v ? oj(*v) : oj(nullptr); };
  auto task = [&](const BoardTask& t) {
    oj o;
    o["id"] = opt(t.id);
    o["body"] = t.body;
    o["completed"] = t.completed;
    o["column"] = opt(t.column);
    o["indent_level"] = t.indent_level;
    o["parent_id"] = opt(t.parent_id);
    o["due"] = opt(t.due);
    o["priority"] = t.priority ? oj(*t.priority) : oj(nullptr);
    o["tags"] = t.tags;
    o["progress"] = t.progress ? oj(*t.progress) : oj(nullptr);
    o["failed_on"] = opt(t.failed_on);
    o["note"] = opt(t.note);
    o["evidence"] = opt(t.evidence);
    // Can be a constant, because big_board gives every task this same status and reason.
    o["evidence_availability"] = oj{{"status", "unavailable"}, {"reason", "no evidence range"}};
    o["source_path"] = t.source_path;
    return o;
  };
  oj out;
  out["project_path"] = s.project_path;
  out["revision"] = s.revision;
  out["completion_policy"] = "normal";
  out["columns"] = oj::array();
  for (const auto& c : s.columns) out["columns"].push_back(oj{{"id", c.id}, {"name", c.name}, {"done", c.done}, {"source_path", c.source_path}});
  out["tasks"] = oj::array();
  for (const auto& t : s.tasks) out["tasks"].push_back(task(t));
  out["today"] = oj{{"overdue", oj::array()}, {"today", oj::array()}, {"upcoming", oj::array()}, {"next", oj::array()}};
  out["sources"] = oj::array();
  out["selected_source"] = nullptr;
  out["warnings"] = oj::array();
  return out;
}

void BM_WriteSnapshotMirl(benchmark::State& state) {
  auto s = big_board(5000);
  for (auto _ : state) {
    std::string out = snapshot_json(s);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WriteSnapshotMirl)->Unit(benchmark::kMillisecond);

void BM_WriteSnapshotNlohmannDump(benchmark::State& state) {
  // Converting the board happens once, outside the loop, so only the dump of a finished document
  // is timed.
  auto doc = to_ordered(big_board(5000));
  for (auto _ : state) {
    std::string out = doc.dump();
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WriteSnapshotNlohmannDump)->Unit(benchmark::kMillisecond);

// About 10 MB: a board written many times over inside one array.
const std::string& ten_megabytes() {
  static const std::string text = [] {
    std::string one = snapshot_json(big_board(2000));
    std::string all = "[";
    // The size is tested before each append, so the text ends past 10,000,000 bytes by at most
    // about one board.
    while (all.size() < 10'000'000) {
      // A size of 1 means only the opening bracket is there, so the first board gets no comma
      // before it.
      if (all.size() > 1) all += ',';
      all += one;
    }
    all += ']';
    return all;
  }();
  return text;
}

void BM_ParseMirl(benchmark::State& state) {
  const auto& text = ten_megabytes();
  for (auto _ : state) {
    // The result is tested with has_value(), whereas the nlohmann parse below throws on malformed
    // text. Both build a complete value in each round and destroy it within the timed loop.
    auto v = mirl::json::parse(text);
    benchmark::DoNotOptimize(v.has_value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseMirl)->Unit(benchmark::kMillisecond);

void BM_ParseNlohmann(benchmark::State& state) {
  const auto& text = ten_megabytes();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v.is_array());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
