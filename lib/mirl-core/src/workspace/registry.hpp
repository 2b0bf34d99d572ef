#pragma once
// The registry's building blocks on an open connection, for the registry
// operations of the core and their tests.

#include <filesystem>
#include <string_view>

#include "mirl/workspace.hpp"
#include "util/sqlite.hpp"

namespace mirl::workspace {

// Creates the folder chain, opens workspace.sqlite in it with the busy
// timeout, WAL and foreign keys, creates the missing tables and records the
// schema version. A database of a newer or unreadable version is refused
// before anything is written to it.
Result<sqlite::Database> open_workspace_registry(const std::filesystem::path& folder);

// The six project columns, in this order, for registered_project_from_row.
inline constexpr std::string_view kProjectColumns = "id, root_path, name, created_at, updated_at, last_opened_at";

// One row of those columns; path_status and workspace_ids stay empty.
Result<RegisteredProject> registered_project_from_row(const sqlite::Statement& row);

// ProjectNotRegistered when no project has the id.
Result<RegisteredProject> load_registered_project(sqlite::Database& db, std::string_view id);
// WorkspaceNotFound when no workspace has the id.
Result<Workspace> load_workspace(sqlite::Database& db, std::string_view id);

// The registry-invalid error with its inner text.
inline CoreError registry_invalid(std::string_view text) {
  return CoreError::with_text(ErrorKind::InvalidWorkspaceRegistry, text);
}

}  // namespace mirl::workspace

// Early return on a failed database call, as the core's SQLite error.
#define REG_TRY(decl, expr) MIRL_TRY(decl, ::mirl::sqlite::core_result(expr))
#define REG_TRY_VOID(expr) MIRL_TRY_VOID(::mirl::sqlite::core_result(expr))
