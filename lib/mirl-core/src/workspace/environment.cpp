// Environment profiles: the declared and the observed side live in separate
// columns and each write touches only its own, so a scan never overwrites
// what the user declared.

#include "workspace/registry.hpp"

namespace mirl::workspace {

namespace {

using sqlite::Database;
using sqlite::Statement;

constexpr std::string_view kDeclarationNotJson = "声明环境必须是合法 JSON";

// One upsert of one side, bound to the project id, the side's text and the
// time, then the profile read back on a connection of its own.
Result<EnvironmentProfile> write_side(const std::filesystem::path& folder, std::string_view project_id,
                                      std::string_view upsert, std::string_view text) {
  {
    MIRL_TRY(Database db, open_workspace_registry(folder));
    MIRL_TRY_VOID(load_registered_project(db, project_id));
    REG_TRY(Statement up, db.prepare(upsert));
    REG_TRY_VOID(sqlite::bind_all(up, project_id, text, now_unix_ms()));
    REG_TRY_VOID(up.run());
  }
  return get_environment_profile(folder, project_id);
}

}  // namespace

Result<EnvironmentProfile> get_environment_profile(const std::filesystem::path& folder, std::string_view project_id) {
  MIRL_TRY(Database db, open_workspace_registry(folder));
  MIRL_TRY_VOID(load_registered_project(db, project_id));
  REG_TRY(Statement q, db.prepare("SELECT declared_json, observed_json, scanned_at, confirmed_at, status "
                                  "FROM environment_profiles WHERE project_id = ?1"));
  REG_TRY_VOID(q.bind_text(1, project_id));
  REG_TRY(bool found, q.step());
  EnvironmentProfile p;
  if (!found) return p;
  REG_TRY(p.declared_json, q.column_text(0));
  REG_TRY(std::optional<std::string> observed, q.column_optional_text(1));
  REG_TRY(p.scanned_at, q.column_optional_int64(2));
  REG_TRY(p.confirmed_at, q.column_optional_int64(3));
  REG_TRY(p.status, q.column_text(4));
  p.observed = project_environment::parse_observed_environment(observed);
  return p;
}

Result<EnvironmentProfile> store_observed_environment(const std::filesystem::path& folder,
                                                      std::string_view project_id,
                                                      const project_environment::ObservedEnvironment& observed) {
  return write_side(folder, project_id,
                    "INSERT INTO environment_profiles (project_id, declared_json, observed_json, scanned_at, status) "
                    "VALUES (?1, '{}', ?2, ?3, 'scanned') "
                    "ON CONFLICT (project_id) DO UPDATE SET observed_json = excluded.observed_json, "
                    "scanned_at = excluded.scanned_at, status = 'scanned'",
                    project_environment::observed_environment_to_json(observed));
}

Result<EnvironmentProfile> set_declared_environment(const std::filesystem::path& folder, std::string_view project_id,
                                                    std::string_view declared_json) {
  // Only the check counts; the text is stored as the user wrote it.
  if (!json::parse(declared_json)) return std::unexpected(registry_invalid(kDeclarationNotJson));
  return write_side(folder, project_id,
                    "INSERT INTO environment_profiles (project_id, declared_json, confirmed_at, status) "
                    "VALUES (?1, ?2, ?3, 'confirmed') "
                    "ON CONFLICT (project_id) DO UPDATE SET declared_json = excluded.declared_json, "
                    "confirmed_at = excluded.confirmed_at, status = 'confirmed'",
                    declared_json);
}

}  // namespace mirl::workspace
