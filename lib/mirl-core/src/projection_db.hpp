#pragma once
// The steps of the task projection, for the projection and its tests.

#include <span>
#include <utility>

#include "mirl/projection.hpp"
#include "util/sqlite.hpp"

namespace mirl::projection {

// One row of the tasks table, in column order.
struct TaskRow {
  std::string id;
  std::string body;
  bool completed = false;
  std::optional<std::string> column_id;
  std::uint64_t indent_level = 0;
  std::optional<std::string> parent_id;
  std::optional<std::string> due;
  std::string tags;
  std::string assignees;
  std::optional<std::int64_t> priority;
  std::optional<std::int64_t> order_key;
  std::string evidence;
  std::string deps;
  std::optional<std::int64_t> progress;
  std::optional<std::string> failed_on;
  std::optional<std::string> note;
  std::string file_path;
  std::uint64_t line = 0;
  std::string source_hash;
};

inline constexpr std::size_t kInsertBatch = 500;

sqlite::DbResult<sqlite::Database> open_projection();
sqlite::DbResult<void> ensure_projection_schema(sqlite::Database& db);
sqlite::DbResult<void> rebuild_projection(
    sqlite::Database& db, std::span<const std::pair<std::filesystem::path, const parse::TaskFile*>> files);
// `source_hashes` false leaves source_hash empty, for rows that never reach the table.
std::vector<TaskRow> task_projection_rows(std::string_view file_path, const parse::TaskFile& file,
                                          bool source_hashes = true);
sqlite::DbResult<std::vector<ProjectedTask>> read_projected_tasks(sqlite::Database& db);
sqlite::DbResult<ProjectedTask> projected_task_from_row(const sqlite::Statement& row);

// The files.mtime value: ns since 1970, NULL before it, saturated above.
std::optional<std::int64_t> projection_mtime(const std::optional<parse::TaskRevision>& revision);

}  // namespace mirl::projection
