// The knowledge scan on a project of 2,000 Markdown files of about 5.6 KB (a
// third of the lines Chinese) in nested folders, with 10 other projects'
// 2,000 full-text rows each in the table.
//   knowledge_scan_bench [benchmark flags]   first scan, rescan, and rescan after
//                                            200 of the files changed, then where
//                                            a rescan's time goes and the peak RSS
//   knowledge_scan_bench --emit-sql FILE     the same document and full-text
//                                            rows as SQL in one transaction, for
//                                            the sqlite3 command-line tool
//   knowledge_scan_bench --fixture           builds the tree and the registry
//                                            and prints the registry's folder
//   knowledge_scan_bench --rescans N         N rescans, each after 200 other
//                                            files changed, for a profiler: with
//                                            PERF_CTL_FIFO set, "enable" and
//                                            "disable" are written to it around
//                                            each (perf record --control)
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "knowledge/scan_seam.hpp"
#include "knowledge_fixture.hpp"
#include "mirl/knowledge.hpp"
#include "mirl/text_hash.hpp"
#include "mirl/workspace.hpp"
#include "workspace/registry.hpp"

namespace {

namespace fs = std::filesystem;
namespace kn = mirl::knowledge;
using namespace knowledge_fixture;

fs::path registry() { return scratch() / "registry"; }

std::string fresh_registry() { return knowledge_fixture::fresh_registry(registry()); }

int emit_sql(const char* file, const std::string& project_id) {
  std::ofstream out(file, std::ios::binary);
  out << "PRAGMA synchronous = NORMAL;\nBEGIN;\n";
  const std::int64_t now = mirl::workspace::now_unix_ms();
  for (const kn::KnowledgeSourceFile& f : kn::collect_knowledge_files(tree())) {
    const std::string id = kn::knowledge_document_id(project_id, f.relative_path);
    const std::string title = kn::knowledge_title(f.content, kn::knowledge_file_stem(f.relative_path));
    out << "INSERT INTO knowledge_documents (id, project_id, relative_path, logical_type, title, "
           "classification_source, content_hash, modified_at, indexed_at, tombstone) VALUES ("
        << sql_text(id) << ',' << sql_text(project_id) << ',' << sql_text(f.relative_path) << ','
        << sql_text(kn::classify_knowledge_document(f.relative_path)) << ',' << sql_text(title) << ",'suggested',"
        << sql_text(mirl::text_hash(f.content)) << ',' << f.modified_at << ',' << now << ",0);\n";
    out << "INSERT INTO knowledge_fts (doc_id, title, body) VALUES (" << sql_text(id) << ','
        << sql_text(kn::space_cjk_text(title)) << ',' << sql_text(kn::space_cjk_text(f.content)) << ");\n";
  }
  out << "COMMIT;\n";
  return out ? 0 : 1;
}

std::string g_project;

void clear_project_rows() {
  auto db = mirl::workspace::open_workspace_registry(registry());
  check(db.has_value(), "open");
  check(db->exec("BEGIN; DELETE FROM knowledge_fts WHERE doc_id IN (SELECT id FROM knowledge_documents); "
                 "DELETE FROM knowledge_documents; COMMIT;")
            .has_value(),
        "clear");
}

void scan_once(benchmark::State& state) {
  auto r = kn::scan_knowledge_documents(registry(), g_project);
  if (!r) state.SkipWithError(mirl::fmt_core_error(r.error()).c_str());
  if (r && r->scanned != kFiles) state.SkipWithError("not every file collected");
}

void BM_FirstScan(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    clear_project_rows();
    state.ResumeTiming();
    scan_once(state);
  }
}
BENCHMARK(BM_FirstScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Rescan(benchmark::State& state) {
  scan_once(state);
  for (auto _ : state) scan_once(state);
}
BENCHMARK(BM_Rescan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

constexpr int kChanged = kFiles / 10;
int g_revision = 0;

// A tenth of the files get a text no scan has seen yet: a different tenth
// each time, and each with a new line.
void change_files() {
  ++g_revision;
  for (int i = g_revision % 10; i < kFiles; i += 10) {
    std::ofstream(tree() / relative(i), std::ios::binary | std::ios::trunc)
        << document(i) << fmt::format("\nrevision {} of {}\n", g_revision, i);
  }
}

void restore_files() {
  for (int i = 0; i < kFiles; ++i) std::ofstream(tree() / relative(i), std::ios::binary | std::ios::trunc) << document(i);
}

void BM_RescanAfterChanges(benchmark::State& state) {
  scan_once(state);
  for (auto _ : state) {
    state.PauseTiming();
    change_files();
    state.ResumeTiming();
    auto scanned = kn::scan_knowledge_documents(registry(), g_project);
    if (!scanned) state.SkipWithError(mirl::fmt_core_error(scanned.error()).c_str());
    if (scanned && scanned->indexed != static_cast<std::uint64_t>(kChanged)) state.SkipWithError("changes not seen");
  }
  // The tree and its index as at the start again, for what runs next.
  restore_files();
  scan_once(state);
  state.counters["changed"] = kChanged;
}
BENCHMARK(BM_RescanAfterChanges)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void print_phases(const char* label) {
  kn::KnowledgeScanTimings t;
  kn::KnowledgeScanSeam seam;
  seam.timings = &t;
  const auto start = std::chrono::steady_clock::now();
  auto r = kn::scan_knowledge_documents(registry(), g_project, seam);
  const auto total = std::chrono::steady_clock::now() - start;
  check(r.has_value(), "phased rescan");
  const auto ms = [](std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("%s phases (ms): total %.1f, walk %.1f, reads %.1f, upserts %.1f, fts deletes %.1f, "
              "fts inserts %.1f, commits %.1f; open %.1f, stored hashes and full-text ids %.1f, "
              "content hashes %.1f, close %.1f, listing %.1f\n",
              label, ms(total), ms(t.walk), ms(t.reads), ms(t.upserts), ms(t.fts_deletes), ms(t.fts_inserts),
              ms(t.commits), ms(t.open), ms(t.lookups), ms(t.hashes), ms(t.close), ms(t.listing));
}

void print_peak() {
  struct rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("peak RSS: %.1f MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  write_tree();
  g_project = fresh_registry();
  if (argc == 3 && std::strcmp(argv[1], "--emit-sql") == 0) return emit_sql(argv[2], g_project);
  if (argc == 2 && std::strcmp(argv[1], "--fixture") == 0) {
    std::printf("%s\n", registry().c_str());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--rescans") == 0) {
    check(kn::scan_knowledge_documents(registry(), g_project).has_value(), "first scan");
    const char* fifo = std::getenv("PERF_CTL_FIFO");
    const auto control = [fifo](const char* what) {
      if (fifo == nullptr) return;
      std::ofstream(fifo) << what << '\n';
    };
    for (int n = std::atoi(argv[2]); n > 0; --n) {
      change_files();
      control("enable");
      check(kn::scan_knowledge_documents(registry(), g_project).has_value(), "rescan");
      control("disable");
    }
    restore_files();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_phases("rescan");
  change_files();
  print_phases("rescan after 200 changed");
  restore_files();
  check(kn::scan_knowledge_documents(registry(), g_project).has_value(), "restoring scan");
  print_peak();
  return 0;
}
