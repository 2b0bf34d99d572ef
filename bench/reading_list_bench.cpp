// The reading library's two big reads on a generated library of 10,000
// articles (a tenth quick notes, some pending or failed, about 5 KB of HTML
// each), 30,000 annotations and 2,000 links:
//   BM_ListArticles   list_articles end to end: open (schema batch, column
//                     list, repair scan), the summary query and the mapping
//   BM_ArticleDetail  get_article_detail of a 1 MB article with 500 annotations
// Each repetition is one call; the p95 over the repetitions is reported and
// the target is 20 ms for both.
//   reading_list_bench --fixture   builds the library, prints its folder
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mirl/reading/db.hpp"
#include "mirl/reading/records.hpp"
#include "util/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirl;

constexpr int kArticles = 10'000;
constexpr int kAnnotations = 30'000;
// These are part of `kAnnotations`, not on top of it: 29,500 remain for the other articles.
constexpr int kDetailAnnotations = 500;
constexpr int kLinks = 2'000;
// Has the 13 characters of a generated id, and its letters keep it from matching one.
constexpr const char* kDetailId = "r000000big000";

// `build_library` deletes this folder with all it holds, so nothing worth keeping may live under
// it.
fs::path library_root() { return fs::path(MIRL_BENCH_SCRATCH) / "reading-list"; }

// Prefix and number; built by appending (GCC 12 warns falsely on "x" + string).
std::string numbered(std::string prefix, int n) {
  prefix.append(std::to_string(n));
  return prefix;
}

// The article in the middle is the big one.
std::string article_id(int i) {
  if (i == kArticles / 2) return kDetailId;
  char buf[32];
  std::snprintf(buf, sizeof buf, "r%012d", i);
  return buf;
}

// Prints the error and hands back success as a bool, so calls can be chained and stop at the first
// failure.
bool check(const sqlite::DbResult<void>& r) {
  if (!r) std::fprintf(stderr, "fixture: %s\n", r.error().message.c_str());
  return static_cast<bool>(r);
}

// Rebuilds the library from nothing in one transaction. A failed step returns false before the
// COMMIT at the end. The statements are declared after the connection and so are destroyed before
// it.
bool build_library(const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root, ec);
  auto opened = reading::open_reading_db(reading::ReadingStore{root, {}});
  if (!opened) {
    std::fprintf(stderr, "fixture: %s\n", opened.error().text.c_str());
    return false;
  }
  sqlite::Database& db = *opened;
  // Without an open transaction SQLite would commit each of the 42,000 inserts by itself, which is
  // far slower.
  if (!check(db.exec("BEGIN"))) return false;
  auto ins = db.prepare(
      "INSERT INTO articles (id, url, title, site_name, excerpt, byline, cover_file, content_html, markdown, "
      "word_count, reading_minutes, added_at, progress_percent, kind, parse_status, parse_error) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
  if (!ins) return false;
  const std::string paragraph = "<p>一段正文 with some English words in it, 以及更多的中文内容。</p>\n";
  std::string html;
  while (html.size() < 5'000) html += paragraph;
  // `BM_ArticleDetail` rejects content under this same 1 MiB, so the two limits must agree.
  std::string big;
  while (big.size() < (1u << 20)) big += paragraph;
  for (int i = 0; i < kArticles; ++i) {
    // The middle index, 5000, divides by neither 7 nor 13, so the big article is "ok" and keeps
    // its content. With `kArticles` at 14,000 the middle would be 7000, which is pending and gets
    // empty HTML, and the detail benchmark would fail its check.
    const bool detail = i == kArticles / 2;
    const std::string id = article_id(i);
    const bool note = i % 10 == 0;
    // Pending is tested first, so an index divisible by both, such as 91, is pending.
    const char* status = i % 7 == 0 ? "pending" : i % 13 == 0 ? "failed" : "ok";
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    ins->reset();
    if (!check(sqlite::bind_all(*ins, id, note ? "note://" + id : "https://example.com/a/" + id,
                                numbered("标题 ", i), "站点", numbered("摘要文字 ", i),
                                std::optional<std::string>("作者"),
                                i % 3 == 0 ? std::optional<std::string>("cover.jpg") : std::nullopt,
                                std::string(status) == "pending" ? std::string() : (detail ? big : html),
                                std::optional<std::string>("# md"), std::int64_t{1200}, std::int64_t{5},
                                std::int64_t{1'700'000'000'000} + i, std::int64_t{i % 101}, note ? "note" : "article",
                                status, std::string(status) == "failed" ? "超时" : "")) ||
        !check(ins->run()))
      return false;
  }
  // `end` is an SQL keyword and needs the quotes. `?5` fills both timestamps.
  auto note_ins = db.prepare("INSERT INTO annotations (id, article_id, quote, start, \"end\", note, created_at, "
                             "updated_at) VALUES (?1, ?2, '引用的文字', ?3, ?4, '', ?5, ?5)");
  if (!note_ins) return false;
  // The first 500 rows go to the big article. The rest are scattered by a multiplier that shares
  // no factor with 10,000: row 500 lands on article 9500 and row 501 on 7419.
  for (int n = 0; n < kAnnotations; ++n) {
    int spread = (n * 7919) % kArticles;
    if (spread == kArticles / 2) ++spread;  // the big article has exactly its own
    const std::string article = n < kDetailAnnotations ? kDetailId : article_id(spread);
    note_ins->reset();
    if (!check(sqlite::bind_all(*note_ins, numbered("n", n), article, std::int64_t{(n * 37) % 100'000},
                                std::int64_t{(n * 37) % 100'000 + 20}, std::int64_t{n})) ||
        !check(note_ins->run()))
      return false;
  }
  // No columns are named, so the values must match each table's column count and order. A row that
  // breaks a uniqueness rule is skipped without an error.
  auto project = db.prepare("INSERT OR IGNORE INTO article_project_links VALUES (?1, ?2, '', ?3)");
  auto task = db.prepare("INSERT OR IGNORE INTO article_task_links VALUES (?1, ?2, '', ?3)");
  if (!project || !task) return false;
  // Even numbers link projects and odd ones tasks. As 31 shares no factor with 10,000, the 2,000
  // links fall on different articles, none of them the big one.
  for (int l = 0; l < kLinks; ++l) {
    auto& st = l % 2 == 0 ? *project : *task;
    st.reset();
    if (!check(sqlite::bind_all(st, article_id((l * 31) % kArticles), numbered("ref", l), std::int64_t{l})) ||
        !check(st.run()))
      return false;
  }
  return check(db.exec("COMMIT"));
}

// Sorts a copy and picks by rank, without interpolating. For 40 repetitions the index is 38, the
// second-slowest run. The empty case has to return before `size() - 1`, which would wrap around.
double p95(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  if (s.empty()) return 0;
  const std::size_t k = std::min(s.size() - 1, static_cast<std::size_t>(0.95 * static_cast<double>(s.size())));
  return s[k];
}

bool g_ready = false;

// Runs before the timed loop, and `g_ready` lets later repetitions and the other benchmark reuse
// the library. After a failure the flag stays false, so the next caller tries again, while the
// error set here makes the caller's loop run no iterations.
void ensure_library(benchmark::State& state) {
  if (!g_ready) g_ready = build_library(library_root());
  if (!g_ready) state.SkipWithError("could not build the library");
}

void BM_ListArticles(benchmark::State& state) {
  ensure_library(state);
  const reading::ReadingStore store{library_root(), {}};
  for (auto _ : state) {
    auto list = reading::list_articles(store);
    if (!list || list->size() != kArticles) {
      state.SkipWithError(list ? "wrong row count" : list.error().text.c_str());
      // `SkipWithError` only marks the run; leaving the loop is up to the caller.
      break;
    }
    benchmark::DoNotOptimize(list->data());
  }
}
// One iteration per repetition makes each sample a single call. With more, a sample would be an
// average and hide slow calls from the p95.
BENCHMARK(BM_ListArticles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->ComputeStatistics("p95", p95)
    ->ReportAggregatesOnly(true);

void BM_ArticleDetail(benchmark::State& state) {
  ensure_library(state);
  const reading::ReadingStore store{library_root(), {}};
  for (auto _ : state) {
    auto d = reading::get_article_detail(store, kDetailId);
    // Checks the exact annotation count, which holds because `build_library` steers the scattered
    // rows away from this article.
    if (!d || d->annotations.size() != kDetailAnnotations || d->content_html.size() < (1u << 20)) {
      state.SkipWithError(d ? "wrong detail" : d.error().text.c_str());
      break;
    }
    benchmark::DoNotOptimize(d->content_html.data());
  }
}
BENCHMARK(BM_ArticleDetail)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->ComputeStatistics("p95", p95)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // Handled before the benchmark library sees the arguments, since it would reject this flag as
  // unrecognized. Only the folder goes to standard output; errors go to standard error.
  if (argc == 2 && std::strcmp(argv[1], "--fixture") == 0) {
    if (!build_library(library_root())) return 1;
    std::printf("%s\n", library_root().c_str());
    return 0;
  }
  // Removes the flags it knows from `argv`, so what is left afterwards is unrecognized and ends
  // the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
