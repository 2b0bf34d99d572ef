// Knowledge search over the knowledge scan benchmark's fixture (2,000
// documents of about 5.6 KB, a third of the lines Chinese, beside 10 other
// projects' 2,000 full-text rows each), with one-, two- and three-term ASCII,
// CJK and mixed queries.
//   knowledge_search_bench [benchmark flags]  each call as the command makes
//                                             it (p50, p95, and what a registry
//                                             open beside it costs as a share),
//                                             then the statement alone on the
//                                             search's kept connection, then a
//                                             call on a connection opened for it
//                                             that has kept nothing ("fresh"),
//                                             then two parts of it over every
//                                             project's rows: the matching alone
//                                             and the ranking alone
//   knowledge_search_bench --emit-cli FILE    a sqlite3 shell script running
//                                             the same statement for each query
//                                             under .timer; prints the registry file
//   knowledge_search_bench --answers FILE     every hit (id, path, title,
//                                             snippet) of a table of queries
//                                             into FILE, to compare one build's
//                                             answers with another's; fails when
//                                             a call's hits are not those of the
//                                             plain statement over every row
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "knowledge/search_statement.hpp"
#include "knowledge_fixture.hpp"
#include "mirl/knowledge.hpp"
#include "workspace/registry.hpp"

namespace {

namespace fs = std::filesystem;
namespace kn = mirl::knowledge;
using knowledge_fixture::check;
using knowledge_fixture::sql_text;

constexpr int kCalls = 40;  // per query and benchmark
constexpr int kShellRuns = 15;  // per query in the sqlite3 script

struct Query {
  const char* name;
  const char* text;
};

// One term of both scripts is a single token to the tokenizer ("plan项"),
// so that query finds nothing: the cost of a miss.
constexpr Query kQueries[] = {
    {"ascii/1", "release"},       {"ascii/2", "release plan"},    {"ascii/3", "release plan board"},
    {"cjk/1", "项目"},            {"cjk/2", "项目 管理"},         {"cjk/3", "项目 管理 文档"},
    {"mixed/1", "plan项目"},      {"mixed/2", "release 项目"},    {"mixed/3", "release 项目 board"},
};

fs::path registry() {
  return knowledge_fixture::scratch() / (knowledge_fixture::older_rows() ? "search-registry-older" : "search-registry");
}

std::string g_project;

double ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

std::chrono::nanoseconds thread_cpu() {
  struct timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

struct Figures {
  double p50 = 0, p95 = 0, open_share = 0, statement_p50 = 0, statement_cpu_p50 = 0, fresh_p50 = 0, match_p50 = 0,
         rank_p50 = 0;
};
std::map<std::string, Figures> g_figures;
std::vector<double> g_all_calls;

// The whole call; beside it, a registry open alone (the registry opened and
// the project looked up), which the call makes only when it keeps no
// connection to the registry.
void BM_Search(benchmark::State& state, const Query& q) {
  std::vector<double> calls;
  double open_total = 0, call_total = 0;
  std::size_t hits = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    {
      auto db = mirl::workspace::open_workspace_registry(registry());
      if (!db || !mirl::workspace::load_registered_project(*db, g_project)) state.SkipWithError("open");
    }
    const auto t1 = std::chrono::steady_clock::now();
    auto r = kn::search_knowledge_documents(registry(), g_project, q.text);
    const auto t2 = std::chrono::steady_clock::now();
    if (!r) {
      state.SkipWithError(mirl::fmt_core_error(r.error()).c_str());
      break;
    }
    hits = r->size();
    calls.push_back(ms(t2 - t1));
    open_total += ms(t1 - t0);
    call_total += ms(t2 - t1);
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  Figures& f = g_figures[q.name];
  f.p50 = percentile(calls, 0.50);
  f.p95 = percentile(calls, 0.95);
  f.open_share = call_total > 0 ? open_total / call_total : 0;
  g_all_calls.insert(g_all_calls.end(), calls.begin(), calls.end());
  state.counters["p50_ms"] = f.p50;
  state.counters["p95_ms"] = f.p95;
  state.counters["open_share"] = f.open_share;
  state.counters["hits"] = static_cast<double>(hits);
}

// The statement alone, as the sqlite3 shell's .timer measures it: prepared,
// stepped to its end and its rows read, on a connection already open (the
// search's own kept connection, as every call after the first uses it).
void BM_Statement(benchmark::State& state, const Query& q) {
  auto db = mirl::workspace::open_workspace_registry(registry());
  check(db.has_value(), "open");
  kn::KnowledgeSearchConnection connection(std::move(*db));
  std::vector<double> wall, cpu;
  for (auto _ : state) {
    const auto c0 = thread_cpu();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = connection.search(g_project, q.text);
    const auto t1 = std::chrono::steady_clock::now();
    const auto c1 = thread_cpu();
    if (!r) {
      state.SkipWithError(mirl::fmt_core_error(r.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(r->size());
    wall.push_back(ms(t1 - t0));
    cpu.push_back(ms(c1 - c0));
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  Figures& f = g_figures[q.name];
  f.statement_p50 = percentile(wall, 0.50);
  f.statement_cpu_p50 = percentile(cpu, 0.50);
  state.counters["p50_ms"] = f.statement_p50;
  state.counters["cpu_p50_ms"] = f.statement_cpu_p50;
  double cpu_total = 0;
  for (const double c : cpu) cpu_total += c;
  state.counters["cpu_mean_ms"] = cpu.empty() ? 0 : cpu_total / static_cast<double>(cpu.size());
}

// A query on a connection that has kept nothing: opened for the call, no
// page read yet and every phrase counted over the whole table, as bm25 does.
void BM_Fresh(benchmark::State& state, const Query& q) {
  std::vector<double> wall;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto db = mirl::workspace::open_workspace_registry(registry());
    check(db.has_value(), "open");
    kn::KnowledgeSearchConnection connection(std::move(*db));
    auto r = connection.search(g_project, q.text);
    const auto t1 = std::chrono::steady_clock::now();
    if (!r) {
      state.SkipWithError(mirl::fmt_core_error(r.error()).c_str());
      break;
    }
    wall.push_back(ms(t1 - t0));
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  g_figures[q.name].fresh_p50 = percentile(wall, 0.50);
  state.counters["p50_ms"] = percentile(wall, 0.50);
}

// As a person meets it: every query asks for terms not asked before on the
// kept connection, so no phrase count is kept for it (its pages are warm, as
// in a program that has searched before). Each term is two of the fixture's
// Han characters; the pairs the fixed queries use are never drawn.
std::vector<std::string> g_new_pairs;
std::map<int, Figures> g_new_figures;

std::string next_new_term() {
  static const char* han[] = {"项", "目", "管", "理", "任", "务", "文", "档", "架", "构", "环", "境", "发", "布"};
  if (g_new_pairs.empty()) {
    for (const char* a : han) {
      for (const char* b : han) {
        const std::string t = std::string(a) + b;
        if (t != "项目" && t != "管理" && t != "文档") g_new_pairs.push_back(t);
      }
    }
    // A fixed shuffle, so runs ask the same terms.
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t i = g_new_pairs.size(); i > 1; --i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::swap(g_new_pairs[i - 1], g_new_pairs[x % i]);
    }
  }
  std::string t = std::move(g_new_pairs.back());
  g_new_pairs.pop_back();
  return t;
}

void BM_NewTerms(benchmark::State& state, int terms) {
  std::vector<double> calls;
  for (auto _ : state) {
    std::string query;
    for (int i = 0; i < terms; ++i) {
      if (i > 0) query.push_back(' ');
      query += next_new_term();
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto r = kn::search_knowledge_documents(registry(), g_project, query);
    const auto t1 = std::chrono::steady_clock::now();
    if (!r) {
      state.SkipWithError(mirl::fmt_core_error(r.error()).c_str());
      break;
    }
    calls.push_back(ms(t1 - t0));
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  Figures& f = g_new_figures[terms];
  f.p50 = percentile(calls, 0.50);
  f.p95 = percentile(calls, 0.95);
  state.counters["p50_ms"] = f.p50;
  state.counters["p95_ms"] = f.p95;
}

// Where the statement's time goes. FTS5 ranks every project's matching rows
// before the join keeps this project's: the ranking's own statement, and the
// matching with no rank at all, both over the whole table.
constexpr const char* kMatchSql = "SELECT count(*) FROM knowledge_fts WHERE knowledge_fts MATCH ?1";
constexpr const char* kRankSql =
    "SELECT rowid, rank FROM knowledge_fts WHERE knowledge_fts MATCH ?1 ORDER BY rank LIMIT 20";

void BM_Part(benchmark::State& state, const Query& q, const char* sql, double Figures::*into) {
  auto db = mirl::workspace::open_workspace_registry(registry());
  check(db.has_value(), "open");
  const std::string match = kn::knowledge_match_expression(q.text);
  std::vector<double> wall;
  std::int64_t rows = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto st = db->prepare(sql);
    if (!st || !st->bind_text(1, match)) {
      state.SkipWithError("prepare");
      break;
    }
    rows = 0;
    auto more = st->step();
    for (; more && *more; more = st->step()) ++rows;
    if (!more) {
      state.SkipWithError("step");
      break;
    }
    const auto t1 = std::chrono::steady_clock::now();
    wall.push_back(ms(t1 - t0));
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  g_figures[q.name].*into = percentile(wall, 0.50);
  state.counters["p50_ms"] = percentile(wall, 0.50);
  state.counters["rows"] = static_cast<double>(rows);
}

// The statement with its two values written in, kShellRuns times for each
// query in the order of kQueries; the .timer lines go to standard output.
int emit_cli(const char* file) {
  std::string sql = kn::knowledge_search_sql();
  std::ofstream out(file, std::ios::binary);
  out << ".output /dev/null\n.timer on\n";
  for (const Query& q : kQueries) {
    std::string s = sql;
    const std::size_t p1 = s.find("?1");
    s.replace(p1, 2, sql_text(kn::knowledge_match_expression(q.text)));
    const std::size_t p2 = s.find("?2");
    s.replace(p2, 2, sql_text(g_project));
    for (int i = 0; i < kShellRuns; ++i) out << s << ";\n";
  }
  if (!out) return 1;
  std::printf("%s\n%d\n", (registry() / "workspace.sqlite").c_str(), kShellRuns);
  for (const Query& q : kQueries) std::printf("%s\n", q.name);
  return 0;
}

// Queries whose answers are compared: the timed ones and a few more kinds.
constexpr Query kAnswerQueries[] = {
    {"ascii/1", "release"},
    {"ascii/upper", "RELEASE"},
    {"ascii/2", "release plan"},
    {"ascii/3", "release plan board"},
    {"cjk/1", "项目"},
    {"cjk/2", "项目 管理"},
    {"cjk/3", "项目 管理 文档"},
    {"cjk/long", "项目管理文档"},
    {"mixed/2", "release 项目"},
    {"mixed/3", "release 项目 board"},
    {"title", "Document 1234"},
    {"prefix", "rel*"},
    {"prefix/cjk", "项*"},
    {"quoted", "\"release plan\""},
    {"quoted/cjk", "\"项目\" 管理"},
    {"no-hit/mixed", "plan项目"},
    {"no-hit/ascii", "nosuchword"},
    {"no-hit/cjk", "鼠"},
};

// One line per hit: the snippet's line breaks written as \n.
std::string answer_lines(const char* name, const std::vector<kn::KnowledgeHit>& hits) {
  const auto one_line = [](std::string s) {
    for (std::size_t p = 0; (p = s.find('\n', p)) != std::string::npos; p += 2) s.replace(p, 1, "\\n");
    return s;
  };
  std::string out = fmt::format("== {} ({} hits)\n", name, hits.size());
  for (const kn::KnowledgeHit& h : hits) {
    out += fmt::format("{}\t{}\t{}\t{}\n", h.document.id, h.document.relative_path, h.document.title, one_line(h.snippet));
  }
  return out;
}

// The plain statement over every project's rows, as the sqlite3 tool runs it.
std::vector<kn::KnowledgeHit> plain_hits(mirl::sqlite::Database& db, std::string_view query) {
  auto st = db.prepare(kn::knowledge_search_sql());
  check(st && st->bind_text(1, kn::knowledge_match_expression(query)) && st->bind_text(2, g_project), "prepare");
  std::vector<kn::KnowledgeHit> hits;
  for (;;) {
    auto more = st->step();
    check(more.has_value(), "step");
    if (!*more) return hits;
    auto hit = kn::knowledge_hit_from_row(*st);
    check(hit.has_value(), "row");
    hits.push_back(std::move(*hit));
  }
}

int write_answers(const char* file) {
  auto db = mirl::workspace::open_workspace_registry(registry());
  check(db.has_value(), "open");
  std::string all;
  int differ = 0;
  for (const Query& q : kAnswerQueries) {
    auto r = kn::search_knowledge_documents(registry(), g_project, q.text);
    check(r.has_value(), "search");
    const std::string got = answer_lines(q.name, *r);
    if (got != answer_lines(q.name, plain_hits(*db, q.text))) {
      std::fprintf(stderr, "%s: hits differ from the plain statement's\n", q.name);
      ++differ;
    }
    all += got;
  }
  std::ofstream(file, std::ios::binary) << all;
  return differ == 0 ? 0 : 1;
}

void print_summary() {
  std::printf("\n%-8s %9s %9s %11s %14s %9s %10s %9s\n", "query", "p50 ms", "p95 ms", "open share", "statement ms",
              "fresh ms", "match ms", "rank ms");
  for (const Query& q : kQueries) {
    const Figures& f = g_figures[q.name];
    std::printf("%-8s %9.2f %9.2f %10.0f%% %14.2f %9.2f %10.2f %9.2f%s\n", q.name, f.p50, f.p95, 100 * f.open_share,
                f.statement_p50, f.fresh_p50, f.match_p50, f.rank_p50, f.p95 > 10 ? "  over 10 ms" : "");
  }
  std::printf("all calls: p50 %.2f ms, p95 %.2f ms (target <= 10)\n", percentile(g_all_calls, 0.50),
              percentile(g_all_calls, 0.95));
  for (const auto& [terms, f] : g_new_figures) {
    std::printf("new CJK terms/%d: p50 %.2f ms, p95 %.2f ms (each query's terms asked for the first time)%s\n", terms,
                f.p50, f.p95, f.p95 > 10 ? "  over 10 ms" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  knowledge_fixture::write_tree();
  if (!fs::exists(registry() / ".complete")) {
    const std::string project = knowledge_fixture::fresh_registry(registry());
    auto scanned = kn::scan_knowledge_documents(registry(), project);
    check(scanned.has_value() && scanned->scanned == knowledge_fixture::kFiles, "scan");
    std::ofstream(registry() / ".complete") << "";
  }
  {
    auto projects = mirl::workspace::list_registered_projects(registry());
    check(projects.has_value() && projects->size() == 1, "project");
    g_project = projects->front().id;
  }
  if (argc == 3 && std::strcmp(argv[1], "--emit-cli") == 0) return emit_cli(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--answers") == 0) return write_answers(argv[2]);

  for (const Query& q : kQueries) {
    benchmark::RegisterBenchmark(fmt::format("BM_Search/{}", q.name).c_str(), BM_Search, q)
        ->Iterations(kCalls)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (const Query& q : kQueries) {
    benchmark::RegisterBenchmark(fmt::format("BM_Statement/{}", q.name).c_str(), BM_Statement, q)
        ->Iterations(kCalls)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (const Query& q : kQueries) {
    benchmark::RegisterBenchmark(fmt::format("BM_Fresh/{}", q.name).c_str(), BM_Fresh, q)
        ->Iterations(kCalls / 4)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (const Query& q : kQueries) {
    benchmark::RegisterBenchmark(fmt::format("BM_Matching/{}", q.name).c_str(), BM_Part, q, kMatchSql,
                                 &Figures::match_p50)
        ->Iterations(kCalls)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(fmt::format("BM_Ranking/{}", q.name).c_str(), BM_Part, q, kRankSql,
                                 &Figures::rank_p50)
        ->Iterations(kCalls)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (const int terms : {1, 2, 3}) {
    // 30 queries each draw 180 of the 193 pairs.
    benchmark::RegisterBenchmark(fmt::format("BM_NewTerms/cjk/{}", terms).c_str(), BM_NewTerms, terms)
        ->Iterations(30)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  return 0;
}
