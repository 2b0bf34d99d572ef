// The quick-capture append on a library of 2,000 quick notes of about 1 KB
// each:
//   BM_CaptureAppend  run_capture_append end to end: the note stored, then the
//                     whole capture list rebuilt from every note in full
//   BM_Sqlite3Json    the sqlite3 tool printing the same note rows as JSON
//                     (sqlite3 -json, output to /dev/null), process start
//                     included, on the same database
// Each repetition is one call; the medians of the same run are compared and
// the target is an append within 3x of the sqlite3 read. Each append adds one
// note, so the last repetition sees 2,000 plus the repetitions before it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/states.hpp"
#include "mirl/reading/db.hpp"
#include "reading/captures.hpp"
#include "util/sqlite.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace mirl;

constexpr int kNotes = 2'000;
constexpr int kRepetitions = 30;
constexpr double kTargetRatio = 3.0;

fs::path library_root() { return fs::path(MIRL_BENCH_SCRATCH) / "capture-list"; }

bool check(const sqlite::DbResult<void>& r) {
  if (!r) std::fprintf(stderr, "fixture: %s\n", r.error().message.c_str());
  return static_cast<bool>(r);
}

// Notes as append_note leaves them: Markdown and its rendered HTML, an empty
// saved reason.
bool build_library(const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root, ec);
  auto opened = reading::open_reading_db(reading::ReadingStore{root, {}});
  if (!opened) {
    std::fprintf(stderr, "fixture: %s\n", opened.error().text.c_str());
    return false;
  }
  sqlite::Database& db = *opened;
  if (!check(db.exec("BEGIN"))) return false;
  auto ins = db.prepare(
      "INSERT INTO articles (id, url, title, content_html, markdown, word_count, reading_minutes, added_at, kind) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 120, 1, ?6, 'note')");
  if (!ins) return false;
  const std::string line = "随手记下的一句话, with a few English words 以及更多的中文内容。\n";
  std::string markdown;
  while (markdown.size() < 1'000) markdown += line;
  const std::string html = "<p>" + markdown + "</p>";
  for (int i = 0; i < kNotes; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "n%011d", i);
    ins->reset();
    if (!check(sqlite::bind_all(*ins, std::string(id), std::string("note://") + id, std::string(id), html, markdown,
                                std::int64_t{1'700'000'000'000} + i)) ||
        !check(ins->run()))
      return false;
  }
  return check(db.exec("COMMIT"));
}

bool g_ready = false;

void ensure_library(benchmark::State& state) {
  if (!g_ready) g_ready = build_library(library_root());
  if (!g_ready) state.SkipWithError("could not build the library");
}

void BM_CaptureAppend(benchmark::State& state) {
  ensure_library(state);
  desktop::ReadingState reading{reading::ReadingStore{library_root(), {}}};
  desktop::LibraryCaptureService captures;
  for (auto _ : state) {
    auto appended = captures.run_capture_append(reading, "一条新的随记 with its words");
    if (!appended || !appended->captures || appended->captures->size() < kNotes) {
      state.SkipWithError(!appended ? appended.error().c_str() : "the list was not rebuilt");
      break;
    }
    benchmark::DoNotOptimize(appended->captures->data());
  }
}
BENCHMARK(BM_CaptureAppend)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// The rows list_note_details reads, as the sqlite3 tool prints them.
void BM_Sqlite3Json(benchmark::State& state) {
  ensure_library(state);
  const std::string db = (library_root() / "reading.sqlite").string();
  const std::string query = "SELECT * FROM articles WHERE kind = 'note' ORDER BY added_at DESC;";
  std::vector<std::string> args_s = {"sqlite3", "-json", "-readonly", db, query};
  std::vector<char*> argv;
  for (auto& a : args_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sqlite3", &fa, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("sqlite3 could not be started (scripts/setup installs it)");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sqlite3 failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&fa);
}
BENCHMARK(BM_Sqlite3Json)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// Prints as usual and keeps the medians for the comparison.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> medians_ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.aggregate_name == "median" && !r.error_occurred) medians_ms[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto a = reporter.medians_ms.find("BM_CaptureAppend");
  const auto s = reporter.medians_ms.find("BM_Sqlite3Json");
  if (a == reporter.medians_ms.end() || s == reporter.medians_ms.end() || s->second <= 0) return 0;
  const double ratio = a->second / s->second;
  std::printf("capture append %.2f ms, sqlite3 -json %.2f ms: %.2fx (target within %.0fx): %s\n", a->second, s->second,
              ratio, kTargetRatio, ratio <= kTargetRatio ? "met" : "MISSED");
  return ratio <= kTargetRatio ? 0 : 1;
}
