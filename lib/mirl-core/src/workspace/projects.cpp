/*
 * Keeps workspaces, registered projects and the memberships between them in the registry database.
 * Each public operation that takes the registry folder opens its own connection, and input that
 * can be checked without the database is checked before that. Folders are resolved to a canonical
 * path first, since that path decides whether two additions mean the same project. Changes to a
 * single row go through a helper that turns "no row matched" into a not-found error, and most
 * operations that create or alter a record read it back to return it. Whether a project's folder
 * exists is looked up on disk at each read and not stored.
 */
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "util/text.hpp"
#include "util/utf8_text.hpp"
#include "workspace/registry.hpp"

namespace mirl::workspace {

namespace {

using sqlite::Database;
using sqlite::Statement;

// Leading and trailing Unicode white space off; inner white space stays.
std::string trimmed(std::string_view s) { return std::string(text::trim_white_space(s)); }

// Checks the name after trimming, so "  " is refused and " Home " is stored as "Home".
Result<std::string> workspace_name(std::string_view name) {
  std::string n = trimmed(name);
  if (n.empty()) return std::unexpected(registry_invalid("工作空间名称不能为空"));
  return n;
}

CoreError workspace_not_found(std::string_view id) { return CoreError::with_text(ErrorKind::WorkspaceNotFound, id); }
CoreError project_not_registered(std::string_view id) {
  return CoreError::with_text(ErrorKind::ProjectNotRegistered, id);
}

// Maps every row of a query of the six project columns.
Result<std::vector<RegisteredProject>> project_rows(Statement& q) {
  std::vector<RegisteredProject> out;
  for (;;) {
    REG_TRY(bool has_row, q.step());
    if (!has_row) return out;
    MIRL_TRY(RegisteredProject p, registered_project_from_row(q));
    p.path_status = std::string(project_path_status(p.root_path));
    out.push_back(std::move(p));
  }
}

// The id of the project registered at this canonical path, other than `except`.
Result<std::optional<std::string>> project_at_path(Database& db, std::string_view canonical,
                                                   std::string_view except = {}) {
  // The canonical path is unique in the table, so one step is enough. Leaving out one id lets a
  // project be relinked to the path it already has without clashing with itself.
  REG_TRY(Statement q, db.prepare("SELECT id FROM projects WHERE canonical_path = ?1 AND id <> ?2"));
  REG_TRY_VOID(sqlite::bind_all(q, canonical, except));
  REG_TRY(bool found, q.step());
  if (!found) return std::optional<std::string>{};
  REG_TRY(std::string id, q.column_text(0));
  return std::optional<std::string>(std::move(id));
}

// The change count belongs to the connection's latest statement, so nothing may run between the
// two calls. SQLite counts matched rows, even those set to the value they had, and leaves out rows
// removed by a cascade; zero therefore means that the id was not there.
Result<void> run_changing(Database& db, Statement& st, const CoreError& when_unchanged) {
  REG_TRY_VOID(st.run());
  if (db.changes() == 0) return std::unexpected(when_unchanged);
  return {};
}

}  // namespace

// Resolves symbolic links, "." and "..", so that different spellings of one folder give the same
// text and meet the same unique column. The path must exist, and a relative one is resolved
// against the current directory.
Result<std::filesystem::path> canonical_project_path(const std::filesystem::path& path) {
  // With a null buffer realpath allocates the result itself, and it has to be released with free,
  // hence the deleter.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::unexpected(CoreError::io(path, std::error_code(errno, std::system_category())));
  std::filesystem::path canonical(resolved.get());
  // A stored path is text; a folder whose name is not UTF-8 would be stored
  // as a path that names nothing.
  if (!text::is_valid_utf8(canonical.native())) {
    return std::unexpected(
        registry_invalid(fmt::format("{} 不是有效的 UTF-8 路径", util::utf8_lossy(canonical.native()))));
  }
  // realpath also accepts plain files, so the directory check is a separate step.
  struct stat st{};
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(registry_invalid(fmt::format("{} 不是目录", canonical.native())));
  }
  return canonical;
}

// Follows symbolic links. Any failure of stat counts as missing, a denied permission as well as an
// absent folder, and so does a path that now names something other than a directory.
std::string_view project_path_status(const std::filesystem::path& root_path) {
  struct stat st{};
  if (::stat(root_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kPathReachable;
  return kPathMissing;
}

// Columns are read by position, so a query that feeds this must select them in the order of
// kProjectColumns. Only last_opened_at may be NULL; it stays so until the project is first opened.
Result<RegisteredProject> registered_project_from_row(const Statement& row) {
  RegisteredProject p;
  REG_TRY(p.id, row.column_text(0));
  REG_TRY(p.root_path, row.column_text(1));
  REG_TRY(p.name, row.column_text(2));
  REG_TRY(p.created_at, row.column_int64(3));
  REG_TRY(p.updated_at, row.column_int64(4));
  REG_TRY(p.last_opened_at, row.column_optional_int64(5));
  return p;
}

// Fills path_status from the disk but leaves workspace_ids empty; list_registered_projects is the
// one that fills those.
Result<RegisteredProject> load_registered_project(Database& db, std::string_view id) {
  REG_TRY(Statement q, db.prepare(fmt::format("SELECT {} FROM projects WHERE id = ?1", kProjectColumns)));
  REG_TRY_VOID(q.bind_text(1, id));
  REG_TRY(bool found, q.step());
  if (!found) return std::unexpected(project_not_registered(id));
  MIRL_TRY(RegisteredProject p, registered_project_from_row(q));
  p.path_status = std::string(project_path_status(p.root_path));
  return p;
}

Result<Workspace> load_workspace(Database& db, std::string_view id) {
  Workspace ws;
  {
    REG_TRY(Statement q,
            db.prepare("SELECT id, name, description, created_at, updated_at FROM workspaces WHERE id = ?1"));
    REG_TRY_VOID(q.bind_text(1, id));
    REG_TRY(bool found, q.step());
    if (!found) return std::unexpected(workspace_not_found(id));
    REG_TRY(ws.id, q.column_text(0));
    REG_TRY(ws.name, q.column_text(1));
    REG_TRY(ws.description, q.column_text(2));
    REG_TRY(ws.created_at, q.column_int64(3));
    REG_TRY(ws.updated_at, q.column_int64(4));
  }
  // The columns repeat kProjectColumns with a table prefix and must keep its order. Members with
  // equal sort_order fall back to the time they were added, then to insertion order, which keeps
  // the listing stable.
  REG_TRY(Statement members,
          db.prepare("SELECT p.id, p.root_path, p.name, p.created_at, p.updated_at, p.last_opened_at "
                     "FROM workspace_projects m JOIN projects p ON p.id = m.project_id "
                     "WHERE m.workspace_id = ?1 ORDER BY m.sort_order, m.added_at, m.rowid"));
  REG_TRY_VOID(members.bind_text(1, id));
  MIRL_TRY(ws.projects, project_rows(members));
  return ws;
}

Result<std::vector<Workspace>> list_workspaces(const std::filesystem::path& folder) {
  MIRL_TRY(Database db, open_workspace_registry(folder));
  // The ids are collected first and each workspace is then loaded in full by its own queries. An
  // error in one load ends the whole listing; no partial list is returned.
  std::vector<std::string> ids;
  {
    REG_TRY(Statement q, db.prepare("SELECT id FROM workspaces ORDER BY created_at, rowid"));
    for (;;) {
      REG_TRY(bool has_row, q.step());
      if (!has_row) break;
      REG_TRY(std::string id, q.column_text(0));
      ids.push_back(std::move(id));
    }
  }
  std::vector<Workspace> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) {
    MIRL_TRY(Workspace ws, load_workspace(db, id));
    out.push_back(std::move(ws));
  }
  return out;
}

Result<Workspace> create_workspace(const std::filesystem::path& folder, std::string_view name,
                                   std::string_view description) {
  // Checked before the registry is opened, so a blank name creates neither the folder nor the
  // database.
  MIRL_TRY(std::string n, workspace_name(name));
  MIRL_TRY(Database db, open_workspace_registry(folder));
  const std::int64_t t = now_unix_ms();
  MIRL_TRY(std::string id, new_registry_id());
  const std::string d = trimmed(description);
  REG_TRY(Statement ins, db.prepare("INSERT INTO workspaces (id, name, description, created_at, updated_at) "
                                    "VALUES (?1, ?2, ?3, ?4, ?5)"));
  // Both times come from the same reading, so a new workspace has created_at equal to updated_at.
  // Names are not unique in the table; only the id tells two workspaces apart.
  REG_TRY_VOID(sqlite::bind_all(ins, id, n, d, t, t));
  REG_TRY_VOID(ins.run());
  return load_workspace(db, id);
}

Result<Workspace> rename_workspace(const std::filesystem::path& folder, std::string_view id, std::string_view name) {
  MIRL_TRY(std::string n, workspace_name(name));
  MIRL_TRY(Database db, open_workspace_registry(folder));
  const std::int64_t t = now_unix_ms();
  REG_TRY(Statement up, db.prepare("UPDATE workspaces SET name = ?2, updated_at = ?3 WHERE id = ?1"));
  REG_TRY_VOID(sqlite::bind_all(up, id, n, t));
  MIRL_TRY_VOID(run_changing(db, up, workspace_not_found(id)));
  return load_workspace(db, id);
}

// Memberships go with the workspace through the foreign key cascade, which works because the
// registry turns foreign keys on for each connection. The projects themselves stay registered.
Result<void> delete_workspace(const std::filesystem::path& folder, std::string_view id) {
  MIRL_TRY(Database db, open_workspace_registry(folder));
  REG_TRY(Statement del, db.prepare("DELETE FROM workspaces WHERE id = ?1"));
  REG_TRY_VOID(del.bind_text(1, id));
  return run_changing(db, del, workspace_not_found(id));
}

// Works in two steps: find or register the project by canonical path, then join it to the
// workspace. Adding the same folder twice reuses the first project's id and leaves its name and
// times alone.
Result<AddedProject> add_project_to_workspace(const std::filesystem::path& folder, std::string_view workspace_id,
                                              const std::filesystem::path& path) {
  MIRL_TRY(std::filesystem::path canonical, canonical_project_path(path));
  const std::string& canonical_text = canonical.native();
  MIRL_TRY(Database db, open_workspace_registry(folder));
  // Looked up and registered in one write transaction: of several instances
  // adding one folder at once, the later ones find the project registered.
  REG_TRY(sqlite::Transaction tx, sqlite::Transaction::begin_immediate(db));

  AddedProject added;
  MIRL_TRY(std::optional<std::string> existing, project_at_path(db, canonical_text));
  std::string project_id;
  if (existing) {
    project_id = std::move(*existing);
  } else {
    MIRL_TRY(project_id, new_registry_id());
    const std::int64_t t = now_unix_ms();
    // A root folder has no last component; its whole path names it.
    std::string name = canonical.filename().native();
    if (name.empty()) name = canonical_text;
    REG_TRY(Statement ins,
            db.prepare("INSERT INTO projects (id, canonical_path, root_path, name, created_at, updated_at, "
                       "last_opened_at) VALUES (?1, ?2, ?2, ?3, ?4, ?4, NULL)"));
    REG_TRY_VOID(sqlite::bind_all(ins, project_id, canonical_text, name, t));
    REG_TRY_VOID(ins.run());
    // Set only on the insert path; it tells whether the project is new to the registry, not
    // whether it is new to this workspace.
    added.created = true;
  }
  // The project stays registered even when the membership below fails.
  REG_TRY_VOID(tx.commit());

  const std::int64_t t2 = now_unix_ms();
  // An existing membership keeps its place and time. Looking for it and
  // inserting in one statement leaves no gap for a concurrent add.
  REG_TRY(Statement member,
          db.prepare("INSERT INTO workspace_projects (workspace_id, project_id, sort_order, added_at) "
                     "SELECT ?1, ?2, COALESCE(MAX(sort_order) + 1, 0), ?3 FROM workspace_projects "
                     "WHERE workspace_id = ?1 "
                     "ON CONFLICT (workspace_id, project_id) DO NOTHING"));
  // MAX over no rows is NULL, so the first member gets position 0; with positions 0, 1 and 4 taken
  // the next one gets 5. An unknown workspace id breaks the foreign key, which ON CONFLICT does
  // not cover, so it comes back as a database error.
  REG_TRY_VOID(sqlite::bind_all(member, workspace_id, project_id, t2));
  REG_TRY_VOID(member.run());

  MIRL_TRY(added.project, load_registered_project(db, project_id));
  return added;
}

// Removes the membership only; the project and its profile stay. A missing pair is reported as
// ProjectNotRegistered, even if the project is registered and merely not in this workspace.
Result<void> remove_project_from_workspace(const std::filesystem::path& folder, std::string_view workspace_id,
                                           std::string_view project_id) {
  MIRL_TRY(Database db, open_workspace_registry(folder));
  REG_TRY(Statement del, db.prepare("DELETE FROM workspace_projects WHERE workspace_id = ?1 AND project_id = ?2"));
  REG_TRY_VOID(sqlite::bind_all(del, workspace_id, project_id));
  return run_changing(db, del, project_not_registered(project_id));
}

// The cascade also removes the project's memberships, profiles and document rows. The folder on
// disk is not touched.
Result<void> delete_registered_project(const std::filesystem::path& folder, std::string_view project_id) {
  MIRL_TRY(Database db, open_workspace_registry(folder));
  REG_TRY(Statement del, db.prepare("DELETE FROM projects WHERE id = ?1"));
  REG_TRY_VOID(del.bind_text(1, project_id));
  return run_changing(db, del, project_not_registered(project_id));
}

// Points an existing project at another folder, for instance after a move. The id stays, so
// memberships and profiles remain attached, and the name is kept even if the new folder is called
// something else.
Result<RegisteredProject> relink_registered_project(const std::filesystem::path& folder,
                                                    std::string_view project_id, const std::filesystem::path& path) {
  MIRL_TRY(std::filesystem::path canonical, canonical_project_path(path));
  const std::string& canonical_text = canonical.native();
  MIRL_TRY(Database db, open_workspace_registry(folder));
  // Asked before the update so that a taken path gives PathAlreadyRegistered; otherwise the unique
  // column would refuse it with a plain database error.
  MIRL_TRY(std::optional<std::string> other, project_at_path(db, canonical_text, project_id));
  if (other) return std::unexpected(CoreError::with_text(ErrorKind::PathAlreadyRegistered, canonical_text));
  const std::int64_t t = now_unix_ms();
  REG_TRY(Statement up,
          db.prepare("UPDATE projects SET canonical_path = ?2, root_path = ?2, updated_at = ?3 WHERE id = ?1"));
  REG_TRY_VOID(sqlite::bind_all(up, project_id, canonical_text, t));
  MIRL_TRY_VOID(run_changing(db, up, project_not_registered(project_id)));
  return load_registered_project(db, project_id);
}

// Changes last_opened_at but not updated_at. The change count is not looked at, so an unknown id
// succeeds without effect.
Result<void> touch_project_opened(const std::filesystem::path& folder, std::string_view project_id) {
  MIRL_TRY(Database db, open_workspace_registry(folder));
  const std::int64_t t = now_unix_ms();
  REG_TRY(Statement up, db.prepare("UPDATE projects SET last_opened_at = ?2 WHERE id = ?1"));
  REG_TRY_VOID(sqlite::bind_all(up, project_id, t));
  REG_TRY_VOID(up.run());
  return {};
}

Result<std::vector<RegisteredProject>> list_registered_projects(const std::filesystem::path& folder) {
  MIRL_TRY(Database db, open_workspace_registry(folder));
  REG_TRY(Statement q, db.prepare(fmt::format("SELECT {} FROM projects ORDER BY created_at, rowid", kProjectColumns)));
  MIRL_TRY(std::vector<RegisteredProject> projects, project_rows(q));
  REG_TRY(Statement m, db.prepare("SELECT workspace_id FROM workspace_projects WHERE project_id = ?1 "
                                  "ORDER BY added_at, rowid"));
  for (RegisteredProject& p : projects) {
    // SQLite refuses to bind a statement that has been stepped and not reset, so the reset must
    // come before the bind on each round.
    m.reset();
    REG_TRY_VOID(m.bind_text(1, p.id));
    for (;;) {
      REG_TRY(bool has_row, m.step());
      if (!has_row) break;
      REG_TRY(std::string ws, m.column_text(0));
      p.workspace_ids.push_back(std::move(ws));
    }
  }
  return projects;
}

// Searches the full listing and hands errors back as formatted text. The path is returned even
// when its folder is missing, since path_status is not consulted here.
std::expected<std::filesystem::path, std::string> find_registered_project(const std::filesystem::path& folder,
                                                                          std::string_view project_id) {
  auto projects = list_registered_projects(folder);
  if (!projects) return std::unexpected(fmt_core_error(projects.error()));
  for (const RegisteredProject& p : *projects) {
    if (p.id == project_id) return std::filesystem::path(p.root_path);
  }
  return std::unexpected(fmt_core_error(project_not_registered(project_id)));
}

}  // namespace mirl::workspace
