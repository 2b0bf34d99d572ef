#pragma once
// The knowledge benchmarks' fixture: a project of 2,000 Markdown files of
// about 5.6 KB (a third of the lines Chinese) in nested folders, and a
// registry holding it with 10 other projects' 2,000 full-text rows each.

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <algorithm>

#include "knowledge/fts_rowid.hpp"
#include "mirl/knowledge.hpp"
#include "mirl/workspace.hpp"
#include "workspace/registry.hpp"

namespace knowledge_fixture {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr int kOtherProjects = 10;

inline fs::path scratch() { return fs::path(MIRL_BENCH_SCRATCH) / "knowledge"; }
inline fs::path tree() { return scratch() / "project"; }

// A small deterministic generator, so every run sees the same files.
struct Lcg {
  std::uint64_t s;
  std::uint32_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(s >> 33);
  }
};

inline std::string document(int i) {
  static const char* words[] = {"index", "scan", "project", "task", "column", "board", "reader", "agent",
                                "commit", "branch", "release", "plan", "store", "query", "table", "note"};
  static const char* han[] = {"项", "目", "管", "理", "任", "务", "文", "档", "架", "构", "环", "境", "发", "布"};
  Lcg g{static_cast<std::uint64_t>(i) * 7919 + 1};
  std::string out = fmt::format("# Document {} 文档\n\n", i);
  for (int line = 0; out.size() < 5600; ++line) {
    if (line % 3 == 2) {
      for (int k = 0; k < 20; ++k) out += han[g.next() % 14];
    } else {
      for (int k = 0; k < 9; ++k) {
        out += words[g.next() % 16];
        out += ' ';
      }
    }
    out += '\n';
  }
  return out;
}

inline std::string relative(int i) { return fmt::format("docs/area{}/part{}/note-{:04}.md", i % 8, (i / 8) % 10, i); }

inline void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "fixture: %s\n", what.c_str());
    std::exit(1);
  }
}

// Written once; later runs reuse the finished tree.
inline void write_tree() {
  if (fs::exists(tree() / ".complete")) return;
  fs::remove_all(tree());
  for (int i = 0; i < kFiles; ++i) {
    const fs::path p = tree() / relative(i);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << document(i);
  }
  std::ofstream(tree() / ".complete") << "";
}

// How the other projects' rows were written: by this version's scans (each
// project's rows in its rowid band), or by an earlier version (positive
// rowids in insertion order), which every scan then reads through.
// KNOWLEDGE_BENCH_OLDER_ROWS=1 gives the second.
inline bool older_rows() {
  const char* v = std::getenv("KNOWLEDGE_BENCH_OLDER_ROWS");
  return v != nullptr && std::string_view(v) == "1";
}

// A fresh registry in `folder`: the project, and 10 other projects' full-text
// rows. Gives the project's id.
inline std::string fresh_registry(const fs::path& folder) {
  namespace kn = mirl::knowledge;
  fs::remove_all(folder);
  auto ws = mirl::workspace::create_workspace(folder, "bench", "");
  check(ws.has_value(), "workspace");
  auto added = mirl::workspace::add_project_to_workspace(folder, ws->id, tree());
  check(added.has_value(), "project");
  auto db = mirl::workspace::open_workspace_registry(folder);
  check(db.has_value(), "open");
  check(db->exec("BEGIN").has_value(), "begin");
  auto ins = db->prepare("INSERT INTO knowledge_fts (rowid, doc_id, title, body) VALUES (?1, ?2, ?3, ?4)");
  check(ins.has_value(), "prepare");
  // In ascending rowid order, as a scan writes them.
  std::vector<std::pair<std::int64_t, int>> rows;  // rowid (or insertion order), p * kFiles + i
  for (int p = 0; p < kOtherProjects; ++p) {
    const std::string project = fmt::format("other{}", p);
    for (int i = 0; i < kFiles; ++i) {
      const std::int64_t rowid =
          older_rows() ? 0 : kn::fts_home_rowid(project, kn::knowledge_document_id(project, relative(i)));
      rows.emplace_back(rowid, p * kFiles + i);
    }
  }
  std::stable_sort(rows.begin(), rows.end());
  for (const auto& [rowid, n] : rows) {
    const int p = n / kFiles, i = n % kFiles;
    const std::string text = document(i + (p + 1) * kFiles);
    check(mirl::sqlite::bind_all(*ins, rowid, kn::knowledge_document_id(fmt::format("other{}", p), relative(i)),
                                 kn::space_cjk_text(fmt::format("Other {}", i)), kn::space_cjk_text(text))
              .has_value(),
          "bind");
    // An earlier version let SQLite choose the rowid.
    if (older_rows()) check(ins->bind_null(1).has_value(), "bind");
    check(ins->run().has_value(), "insert");
    ins->reset();
  }
  check(db->exec("COMMIT").has_value(), "commit");
  return added->project.id;
}

// A text as an SQL string literal, for the sqlite3 command-line tool.
inline std::string sql_text(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace knowledge_fixture
