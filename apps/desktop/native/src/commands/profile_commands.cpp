/*
 * Answers profile and environment commands for a registered project and turns the profile argument
 * from JSON into a struct. The reader set for RecordKind::ProjectProfile wraps that struct in
 * std::any, and project_profile_set asks for the same type through c.record. Handlers resolve the
 * registry folder first and stop on its error; two reply helpers tie each result type to its
 * serializer.
 */
#include "commands/profile_commands.hpp"

#include <any>
#include <utility>

#include "commands/board_json.hpp"
#include "commands/record_fields.hpp"
#include "commands/workspace_commands.hpp"
#include "mirl/project_environment.hpp"
#include "task_file_access.hpp"

namespace mirl::desktop::commands {

namespace fs = std::filesystem;
namespace ws = mirl::workspace;

namespace {

using detail::Field;
using detail::text_field;
using detail::text_list_field;
using detail::RecordShape;
using Msg = std::optional<std::string>;

// The converter holds a reference to out, so the record must outlive the Field. On a read error it
// returns the text and leaves out as it was.
Field millis(std::string_view name, std::int64_t& out) {
  return Field{name, true, false, [&out](const json::Value& v) -> Msg {
                 auto r = json::read_i64(v);
                 if (!r) return r.error();
                 out = *r;
                 return std::nullopt;
               }};
}

Reply reply_profile(Result<ws::ProjectProfile> r) {
  return reply_with(core_error_text(std::move(r)), ws::serialize_project_profile);
}

Reply reply_environment(Result<ws::EnvironmentProfile> r) {
  return reply_with(core_error_text(std::move(r)), ws::serialize_environment_profile);
}

// Finds the project's root path by its id in the registry, observes the environment there and
// stores the observation under the same id. The answer is what the store call returns, not the raw
// observation.
Reply scan_environment(const fs::path& folder, const std::string& id) {
  auto projects = core_error_text(ws::list_registered_projects(folder));
  if (!projects) return std::unexpected(projects.error());
  for (const auto& p : *projects) {
    // The first entry with this id decides, because a match returns from inside the loop.
    if (p.id != id) continue;
    auto observed = project_environment::observe_environment(fs::path(p.root_path));
    return reply_environment(ws::store_observed_environment(folder, id, observed));
  }
  // Reached when the registry is empty or no id matches; nothing has been observed or stored by
  // then.
  return std::unexpected("注册项目不存在: " + id);
}

}  // namespace

std::expected<ws::ProjectProfile, std::string> parse_project_profile(const json::Value& value) {
  ws::ProjectProfile out;
  // The order is part of the array form: element 0 goes to description, element 3 to tech_stack
  // and element 8 to updated_at. Moving a field would put array values in the wrong place, and
  // adding one also means changing the count in the length text.
  RecordShape shape{{text_field("description", out.description), text_field("project_type", out.project_type),
                     text_field("lifecycle_status", out.lifecycle_status), text_list_field("tech_stack", out.tech_stack),
                     text_field("current_milestone", out.current_milestone), text_field("progress_summary", out.progress_summary),
                     text_field("blockers", out.blockers), text_field("next_action", out.next_action),
                     millis("updated_at", out.updated_at)},
                    false,
                    "struct ProjectProfile with 9 elements"};
  // The converters write straight into out, so after an error it may be half filled; it is dropped
  // and only the message leaves.
  Msg err = detail::read_plain_record(value, shape, "ProjectProfile");
  if (err) return std::unexpected(std::move(*err));
  return out;
}

void route_profile_commands(Dispatcher& d) {
  d.set_record_reader(RecordKind::ProjectProfile, [](const json::Value& v) -> std::expected<std::any, std::string> {
    auto r = parse_project_profile(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::any(std::move(*r));
  });
  d.route("project_profile_get", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    return reply_profile(ws::get_project_profile(*folder, c.string("projectId")));
  });
  d.route("project_profile_set", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    return reply_profile(
        ws::set_project_profile(*folder, c.string("projectId"), c.record<ws::ProjectProfile>("profile")));
  });
  d.route("environment_get", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    return reply_environment(ws::get_environment_profile(*folder, c.string("projectId")));
  });
  d.route("environment_scan", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    return scan_environment(*folder, c.string("projectId"));
  });
  d.route("environment_set_declared", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    return reply_environment(ws::set_declared_environment(*folder, c.string("projectId"), c.string("declaredJson")));
  });
}

}  // namespace mirl::desktop::commands
