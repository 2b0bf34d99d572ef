#pragma once
// The per-user workspace registry: workspaces, registered project folders and
// their profiles, kept in workspace.sqlite in the registry folder. Every
// operation opens its own connection and closes it before it returns.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/error.hpp"
#include "mirl/io.hpp"
#include "mirl/json.hpp"
#include "mirl/project_environment.hpp"

namespace mirl::workspace {

// ~/.mirl/workspace; NoHomeDirectory without a home folder. Nothing is created.
Result<std::filesystem::path> workspace_store_default_dir();

inline constexpr std::int64_t kRegistrySchemaVersion = 4;
inline constexpr std::string_view kRegistryFileName = "workspace.sqlite";

// 12 characters of "0123456789abcdefghijklmnopqrstuv", the first from the
// lowest five bits of 8 little-endian random bytes. Fails only when the
// random source does.
Result<std::string> new_registry_id(const io::RandomFill& fill = io::os_random_fill);

// Unix milliseconds; 0 before 1970.
std::int64_t now_unix_ms(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// ---- records ------------------------------------------------------------------

inline constexpr std::string_view kPathReachable = "reachable";
inline constexpr std::string_view kPathMissing = "missing";

struct RegisteredProject {
  std::string id;
  std::string root_path;
  std::string name;
  std::string path_status;  // kPathReachable or kPathMissing, worked out at each read
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> last_opened_at;
  // Oldest membership first; filled by list_registered_projects only.
  std::vector<std::string> workspace_ids;

  bool operator==(const RegisteredProject&) const = default;
};

struct Workspace {
  std::string id;
  std::string name;
  std::string description;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  // By sort_order, then added_at.
  std::vector<RegisteredProject> projects;

  bool operator==(const Workspace&) const = default;
};

struct AddedProject {
  RegisteredProject project;
  bool created = false;  // registered by this call
};

// ---- paths ----------------------------------------------------------------------

// The folder's real path. Fails with Io (the path as given) when it cannot be
// resolved, and with the registry-invalid error when it is not valid UTF-8 or
// not a directory.
Result<std::filesystem::path> canonical_project_path(const std::filesystem::path& path);

// kPathReachable when the path names a directory (links followed), else kPathMissing.
std::string_view project_path_status(const std::filesystem::path& root_path);

// ---- workspaces and registered projects -------------------------------------------

// Oldest first.
Result<std::vector<Workspace>> list_workspaces(const std::filesystem::path& folder);
Result<Workspace> create_workspace(const std::filesystem::path& folder, std::string_view name,
                                   std::string_view description);
Result<Workspace> rename_workspace(const std::filesystem::path& folder, std::string_view id, std::string_view name);
Result<void> delete_workspace(const std::filesystem::path& folder, std::string_view id);

Result<AddedProject> add_project_to_workspace(const std::filesystem::path& folder, std::string_view workspace_id,
                                              const std::filesystem::path& path);
Result<void> remove_project_from_workspace(const std::filesystem::path& folder, std::string_view workspace_id,
                                           std::string_view project_id);
Result<void> delete_registered_project(const std::filesystem::path& folder, std::string_view project_id);
Result<RegisteredProject> relink_registered_project(const std::filesystem::path& folder,
                                                    std::string_view project_id, const std::filesystem::path& path);
// An unknown id is not an error.
Result<void> touch_project_opened(const std::filesystem::path& folder, std::string_view project_id);

// Oldest registration first, each with its workspace_ids.
Result<std::vector<RegisteredProject>> list_registered_projects(const std::filesystem::path& folder);

// The project's root folder, or the message of what went wrong.
std::expected<std::filesystem::path, std::string> find_registered_project(const std::filesystem::path& folder,
                                                                          std::string_view project_id);

// ---- project profiles ----------------------------------------------------------------

struct ProjectProfile {
  std::string description;
  std::string project_type;
  std::string lifecycle_status;
  std::vector<std::string> tech_stack;
  std::string current_milestone;
  std::string progress_summary;
  std::string blockers;
  std::string next_action;
  std::int64_t updated_at = 0;

  bool operator==(const ProjectProfile&) const = default;
};

inline constexpr std::string_view kDefaultLifecycleStatus = "active";

// The empty profile when none was saved.
Result<ProjectProfile> get_project_profile(const std::filesystem::path& folder, std::string_view project_id);
// Replaces the whole profile; gives what was stored (lifecycle trimmed, the
// save time as updated_at).
Result<ProjectProfile> set_project_profile(const std::filesystem::path& folder, std::string_view project_id,
                                           const ProjectProfile& profile);

// A list of texts as a compact JSON array, appended to `out`.
void json_string_list(const std::vector<std::string>& items, std::string& out);
// Exactly one JSON array of strings, JSON whitespace around it allowed.
std::expected<std::vector<std::string>, std::string> parse_json_string_list(std::string_view text);

// ---- environment profiles ------------------------------------------------------------

inline constexpr std::string_view kEnvironmentUnscanned = "unscanned";
inline constexpr std::string_view kEnvironmentScanned = "scanned";
inline constexpr std::string_view kEnvironmentConfirmed = "confirmed";

// The user's declaration and the last scan side by side, never merged; the
// status names the kind of the last write.
struct EnvironmentProfile {
  std::string declared_json = "{}";  // verbatim, any JSON value
  std::optional<project_environment::ObservedEnvironment> observed;  // none before a scan or when unreadable
  std::optional<std::int64_t> scanned_at;
  std::optional<std::int64_t> confirmed_at;
  std::string status = std::string(kEnvironmentUnscanned);

  bool operator==(const EnvironmentProfile&) const = default;
};

// The unscanned profile when the project has no row; creates none.
Result<EnvironmentProfile> get_environment_profile(const std::filesystem::path& folder, std::string_view project_id);
// Replaces the observation only; answers with the row read back on a new connection.
Result<EnvironmentProfile> store_observed_environment(const std::filesystem::path& folder,
                                                      std::string_view project_id,
                                                      const project_environment::ObservedEnvironment& observed);
// Replaces the declaration only, stored exactly as given; it must be one JSON
// value, which is checked before the registry is opened.
Result<EnvironmentProfile> set_declared_environment(const std::filesystem::path& folder, std::string_view project_id,
                                                    std::string_view declared_json);

// ---- overview summary ------------------------------------------------------------------

// What the overview reads of one work session.
struct OverviewSession {
  std::string status;  // "active" while it runs
  std::string goal;
  std::vector<std::string> next_actions;
};

// A project's work sessions under its root folder, newest first.
using SessionLister = std::function<Result<std::vector<OverviewSession>>(const std::filesystem::path& root)>;

struct ProjectOverview {
  std::string id;
  std::string name;
  std::string root_path;
  std::string path_status;
  std::string lifecycle_status;
  std::string current_milestone;
  std::string next_action;
  std::string blockers;
  std::optional<std::string> session_status;  // none without a session
  std::optional<std::string> session_goal;
  std::vector<std::string> outstanding;
  std::uint32_t knowledge_documents = 0;     // live ones
  std::uint32_t unclassified_documents = 0;  // live, "general", not confirmed

  bool operator==(const ProjectOverview&) const = default;
};

struct OverviewSummary {
  std::vector<ProjectOverview> projects;  // in registration order
  std::uint64_t total_projects = 0;
  std::uint64_t missing_projects = 0;
  std::uint64_t active_sessions = 0;
  std::uint32_t unclassified_documents = 0;
};

// Every registered project with its profile headline, latest session and
// document counts. A failing profile or document read fails the whole
// summary; a failing session list leaves that project without a session.
Result<OverviewSummary> overview_summary_build(const std::filesystem::path& folder,
                                               const SessionLister& list_sessions);

// ---- JSON of the records (keys in field order) ------------------------------------------

void serialize_registered_project(json::Writer& w, const RegisteredProject& p);
void serialize_workspace(json::Writer& w, const Workspace& ws);
void serialize_added_project(json::Writer& w, const AddedProject& a);
void serialize_project_profile(json::Writer& w, const ProjectProfile& p);
// declared_json as a JSON string holding the text, observed as its object or null.
void serialize_environment_profile(json::Writer& w, const EnvironmentProfile& p);
void serialize_overview_summary(json::Writer& w, const OverviewSummary& s);

}  // namespace mirl::workspace
