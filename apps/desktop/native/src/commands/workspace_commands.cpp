/*
 * Routes the commands over the workspace registry, a folder that holds workspaces and registered
 * projects. Handlers get that folder from the call's state, pass it with their arguments to the
 * workspace library, and turn the result into JSON or an error text. Opening a project goes
 * further: it looks the project up, checks its folder, opens and watches it, and then records the
 * time. Projects answered after adding or relinking are read again from the listing.
 */
#include "commands/workspace_commands.hpp"

#include <utility>
#include <vector>

#include "commands/board_json.hpp"
#include "commands/project_commands.hpp"
#include "lib/startup.hpp"
#include "mirl/session.hpp"
#include "mirl/workspace.hpp"
#include "preferences.hpp"
#include "project_service.hpp"
#include "task_file_access.hpp"

namespace mirl::desktop::commands {

namespace fs = std::filesystem;
namespace ws = mirl::workspace;

std::expected<fs::path, std::string> registry_folder(Call& call) {
  return workspace_store_dir(call.state<WorkspaceState>(StateKind::Workspace));
}

Reply reply_null(Result<void> done) {
  if (!done) return std::unexpected(core_error_text(done.error()));
  return std::string("null");
}

namespace {

Reply reply_workspace(Result<ws::Workspace> r) {
  // core_error_text turns a core error into text, the form a reply's error takes; a good result
  // goes on to the serialiser.
  return reply_with(core_error_text(std::move(r)), ws::serialize_workspace);
}

// The registry's operations answer a project without its memberships; the
// listing carries them, so the answer is the project as listed.
Result<ws::RegisteredProject> as_listed(const fs::path& folder, Result<ws::RegisteredProject> project) {
  // A failed operation passes through, so callers can wrap the call directly without checking
  // first.
  if (!project) return project;
  auto all = ws::list_registered_projects(folder);
  if (!all) return std::unexpected(std::move(all.error()));
  for (auto& p : *all) {
    if (p.id == project->id) return std::move(p);
  }
  // An id absent from the listing gives back the operation's own answer rather than an error.
  return project;
}

// The overview's view of a project's sessions, newest first.
Result<std::vector<ws::OverviewSession>> overview_sessions(const fs::path& root) {
  auto all = session::list_sessions(root);
  if (!all) return std::unexpected(std::move(all.error()));
  std::vector<ws::OverviewSession> out;
  out.reserve(all->size());
  // The list is local to this call, so its fields are moved out, in the member order of
  // OverviewSession.
  for (auto& s : *all) out.push_back({std::move(s.status), std::move(s.goal), std::move(s.next_actions)});
  return out;
}

// Steps 1-4 of opening a registered project: the project must be known by its
// exact id and its folder reachable.
std::expected<ws::RegisteredProject, std::string> reachable_project(const fs::path& folder, const std::string& id) {
  // The listing supplies the path status too, so one read answers both whether the project exists
  // and whether its folder can be reached.
  auto projects = core_error_text(ws::list_registered_projects(folder));
  if (!projects) return std::unexpected(projects.error());
  for (auto& p : *projects) {
    if (p.id != id) continue;
    // A known project with an unreachable folder gets its own text asking for a relink, apart from
    // the unknown-id text after the loop.
    if (p.path_status != ws::kPathReachable) {
      return std::unexpected("项目目录不可达：" + p.root_path + "。请重新关联目录。");
    }
    return std::move(p);
  }
  return std::unexpected("注册项目不存在: " + id);
}

Reply open_registered_project(Call& call) {
  auto& app = call.state<AppState>(StateKind::App);
  auto folder = registry_folder(call);
  if (!folder) return std::unexpected(folder.error());
  const auto& id = call.string("projectId");
  auto project = reachable_project(*folder, id);
  if (!project) return std::unexpected(project.error());
  // A watcher that fails to start leaves the project open: the snapshot is
  // answered and the failure raised, as for open_project.
  auto answer = open_and_watch(call.handle(), app, project->root_path);
  // A failed open returns before the touch below, so the opened time is recorded only for a
  // project that did open.
  if (!answer) return answer;
  (void)ws::touch_project_opened(*folder, id);  // only a record of the time
  return answer;
}

}  // namespace

void route_workspace_commands(Dispatcher& d) {
  d.route("workspace_list", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    return reply_with(core_error_text(ws::list_workspaces(*folder)),
                      [](json::Writer& w, const std::vector<ws::Workspace>& all) {
                        w.begin_array();
                        for (const auto& one : all) ws::serialize_workspace(w, one);
                        w.end_array();
                      });
  });
  d.route("workspace_create", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    return reply_workspace(ws::create_workspace(*folder, c.string("name"), c.string("description")));
  });
  d.route("workspace_rename", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    return reply_workspace(ws::rename_workspace(*folder, c.string("id"), c.string("name")));
  });
  d.route("workspace_delete", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    return reply_null(ws::delete_workspace(*folder, c.string("id")));
  });
  d.route("workspace_add_project", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    auto added = ws::add_project_to_workspace(*folder, c.string("workspaceId"), fs::path(c.string("path")));
    // Only the project inside the result is swapped for its listed form; the rest of added stays.
    // A failed add skips this and reaches reply_with as the error.
    if (added) {
      auto listed = as_listed(*folder, added->project);
      if (!listed) return std::unexpected(core_error_text(listed.error()));
      added->project = std::move(*listed);
    }
    return reply_with(core_error_text(std::move(added)), ws::serialize_added_project);
  });
  d.route("workspace_remove_project", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    return reply_null(ws::remove_project_from_workspace(*folder, c.string("workspaceId"), c.string("projectId")));
  });
  d.route("workspace_relink_project", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    // The relink runs first, as an argument of as_listed, so the listing is read after the change.
    return reply_with(
        core_error_text(as_listed(
            *folder, ws::relink_registered_project(*folder, c.string("projectId"), fs::path(c.string("path"))))),
        ws::serialize_registered_project);
  });
  d.route("workspace_delete_project", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    return reply_null(ws::delete_registered_project(*folder, c.string("projectId")));
  });
  d.route("workspace_open_project", open_registered_project);
  d.route("overview_summary", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    // overview_sessions is passed as a callback: given a project's root folder, it supplies that
    // project's sessions to the summary build, and its Result lets a failed read be reported.
    return reply_with(core_error_text(ws::overview_summary_build(*folder, overview_sessions)),
                      ws::serialize_overview_summary);
  });
}

}  // namespace mirl::desktop::commands
