/*
 * Reads and saves the descriptive profile of one registered project. Both directions open the
 * registry anew and load the project first, so an unknown id fails before the profile table is
 * touched. The tech stack is a list in memory but a single JSON text column in the table, and the
 * two list helpers convert between them. A save replaces every field of the row at once; there is
 * no partial update.
 */
#include "util/text.hpp"
#include "workspace/registry.hpp"

namespace mirl::workspace {

namespace {

using sqlite::Database;
using sqlite::Statement;

}  // namespace

// Appends to whatever `out` already holds. The comma goes before each item but the first, so an
// empty list gives [] and two items get one comma.
void json_string_list(const std::vector<std::string>& items, std::string& out) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out.push_back(',');
    json::write_string(out, items[i]);
  }
  out.push_back(']');
}

// All or nothing: a single item that is not a string fails the whole list, so ["a", 1] gives an
// error and not a list holding "a".
std::expected<std::vector<std::string>, std::string> parse_json_string_list(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error().message());
  if (!v->is_array()) return std::unexpected(json::invalid_type(*v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->as_array().size());
  for (const json::Value& item : v->as_array()) {
    if (!item.is_string()) return std::unexpected(json::invalid_type(item, "a string"));
    out.push_back(item.as_string());
  }
  return out;
}

Result<ProjectProfile> get_project_profile(const std::filesystem::path& folder, std::string_view project_id) {
  MIRL_TRY(Database db, open_workspace_registry(folder));
  // The loaded project is dropped; the call is here for its ProjectNotRegistered error, which
  // keeps an unknown id apart from a project that has no profile yet.
  MIRL_TRY_VOID(load_registered_project(db, project_id));
  REG_TRY(Statement q, db.prepare("SELECT description, project_type, lifecycle_status, tech_stack, current_milestone, "
                                  "progress_summary, blockers, next_action, updated_at "
                                  "FROM project_profiles WHERE project_id = ?1"));
  REG_TRY_VOID(q.bind_text(1, project_id));
  REG_TRY(bool found, q.step());
  ProjectProfile p;
  // A registered project whose profile was never saved is no error; it reads as a
  // default-constructed profile.
  if (!found) return p;
  REG_TRY(p.description, q.column_text(0));
  REG_TRY(p.project_type, q.column_text(1));
  REG_TRY(p.lifecycle_status, q.column_text(2));
  REG_TRY(std::string tech, q.column_text(3));
  REG_TRY(p.current_milestone, q.column_text(4));
  REG_TRY(p.progress_summary, q.column_text(5));
  REG_TRY(p.blockers, q.column_text(6));
  REG_TRY(p.next_action, q.column_text(7));
  REG_TRY(p.updated_at, q.column_int64(8));
  // An unreadable list is shown empty; the next save rewrites it.
  if (auto items = parse_json_string_list(tech)) p.tech_stack = std::move(*items);
  return p;
}

Result<ProjectProfile> set_project_profile(const std::filesystem::path& folder, std::string_view project_id,
                                           const ProjectProfile& profile) {
  // Worked on as a copy because the adjusted status and the new time go back to the caller; the
  // caller's own updated_at is ignored.
  ProjectProfile p = profile;
  p.lifecycle_status = std::string(text::trim_white_space(p.lifecycle_status));
  if (p.lifecycle_status.empty()) p.lifecycle_status = std::string(kDefaultLifecycleStatus);
  p.updated_at = now_unix_ms();
  std::string tech;
  json_string_list(p.tech_stack, tech);

  MIRL_TRY(Database db, open_workspace_registry(folder));
  MIRL_TRY_VOID(load_registered_project(db, project_id));
  REG_TRY(Statement up,
          db.prepare("INSERT INTO project_profiles (project_id, description, project_type, lifecycle_status, "
                     "tech_stack, current_milestone, progress_summary, blockers, next_action, updated_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
                     "ON CONFLICT (project_id) DO UPDATE SET description = excluded.description, "
                     "project_type = excluded.project_type, lifecycle_status = excluded.lifecycle_status, "
                     "tech_stack = excluded.tech_stack, current_milestone = excluded.current_milestone, "
                     "progress_summary = excluded.progress_summary, blockers = excluded.blockers, "
                     "next_action = excluded.next_action, updated_at = excluded.updated_at"));
  // Bound by position, ?1 to ?10, so this order must follow the column list above; `tech` stands
  // in for the list as the fifth value.
  REG_TRY_VOID(sqlite::bind_all(up, project_id, p.description, p.project_type, p.lifecycle_status, tech,
                                p.current_milestone, p.progress_summary, p.blockers, p.next_action, p.updated_at));
  REG_TRY_VOID(up.run());
  return p;
}

}  // namespace mirl::workspace
