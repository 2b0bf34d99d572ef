#pragma once
// A scratch tree with a registry folder in it, and plain SQL access to the
// registry file for building fixtures and looking at what was stored.

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "mirl/workspace.hpp"
#include "scratch_tree.hpp"
#include "util/sqlite.hpp"

namespace mirl::testing {

class RegistryScratch {
 public:
  RegistryScratch() : store_("MIRL_WORKSPACE_STORE", (tree_.root() / "registry").native()) {}

  const ScratchTree& tree() const { return tree_; }
  std::filesystem::path folder() const { return tree_.root() / "registry"; }
  std::filesystem::path file() const { return folder() / "workspace.sqlite"; }

  // Registers a new folder `name` of the tree in a new workspace; gives the project's id.
  std::string register_project(const std::string& name) const {
    auto ws = workspace::create_workspace(folder(), "w", "");
    if (!ws) throw std::runtime_error("cannot create a workspace: " + fmt_core_error(ws.error()));
    auto added = workspace::add_project_to_workspace(folder(), ws->id, tree_.mkdir(name));
    if (!added) throw std::runtime_error("cannot register " + name + ": " + fmt_core_error(added.error()));
    return added->project.id;
  }

 private:
  ScratchTree tree_;
  ScopedEnv store_;
};

// A connection of its own to a database file, outside the registry's open.
inline sqlite::Database raw_db(const std::filesystem::path& file) {
  auto db = sqlite::Database::open(file.native());
  if (!db) throw std::runtime_error("cannot open " + file.native() + ": " + db.error().message);
  return std::move(*db);
}

inline void exec_sql(sqlite::Database& db, const std::string& sql) {
  auto r = db.exec(sql);
  if (!r) throw std::runtime_error("SQL failed: " + r.error().message + " in " + sql);
}

// Every row of a query as its columns' texts joined by "|", NULL as "NULL".
inline std::vector<std::string> rows_of(sqlite::Database& db, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("SQL failed: ") + sqlite3_errmsg(db.handle()) + " in " + sql);
  }
  while (sqlite3_step(raw) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(raw); ++i) {
      if (i != 0) row += '|';
      const auto* t = sqlite3_column_text(raw, i);
      row += t != nullptr ? std::string(reinterpret_cast<const char*>(t)) : std::string("NULL");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(raw);
  return rows;
}

inline std::vector<std::string> rows_of(const std::filesystem::path& file, const std::string& sql) {
  sqlite::Database db = raw_db(file);
  return rows_of(db, sql);
}

}  // namespace mirl::testing
