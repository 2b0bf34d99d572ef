#pragma once
// The tasks of one parsed task file, passed through a private in-memory SQL
// projection that folds each task's tokens into single fields and works out
// its line number and its parent's stable ID.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/error.hpp"
#include "mirl/parse.hpp"

namespace mirl::projection {

// Fixed for this version of the schema; a database holding another is rebuilt.
inline constexpr std::string_view kSchemaHash = "mirl-core-schema-v2-4b8d19e7";

struct ProjectedTask {
  std::string id;
  std::string body;
  bool completed = false;
  std::optional<std::string> column_id;
  std::uint64_t indent_level = 0;
  std::optional<std::string> parent_id;
  std::optional<std::string> due;
  std::vector<std::string> tags;
  std::vector<std::string> assignees;
  std::optional<std::uint8_t> priority;
  std::optional<std::int64_t> order_key;
  std::vector<std::string> evidence;  // "from..to"
  std::vector<std::string> deps;
  std::optional<std::uint8_t> progress;
  std::optional<std::string> failed_on;
  std::optional<std::string> note;
  std::string file_path;
  std::uint64_t line = 0;  // 1-based line where the task starts

  bool operator==(const ProjectedTask&) const = default;
};

// Tasks with a stable ID in line order. A database failure is Sqlite with the
// database's own text (a repeated stable ID: "UNIQUE constraint failed: tasks.id").
Result<std::vector<ProjectedTask>> project_tasks(const std::filesystem::path& path, const parse::TaskFile& file);

// "" gives no elements; anything else splits at every U+001F, empty pieces kept.
std::vector<std::string> split_projection_list(std::string_view text);

}  // namespace mirl::projection
