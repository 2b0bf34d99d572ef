/*
 * Routes the work-session commands and parses the input that finishing one takes. Each handler
 * first turns the projectId argument into the project's root folder through the workspace
 * registry, then calls the session library on that folder and serialises its result, with errors
 * returned as text at either step. The finish input is parsed by a record reader set up on the
 * dispatcher, and its validation rows go through a parser of their own.
 */
#include "commands/session_commands.hpp"

#include <filesystem>
#include <utility>
#include <vector>

#include <any>

#include "commands/board_json.hpp"
#include "commands/record_fields.hpp"
#include "commands/workspace_commands.hpp"
#include "mirl/session.hpp"
#include "mirl/workspace.hpp"
#include "task_file_access.hpp"

namespace mirl::desktop::commands {

namespace fs = std::filesystem;
namespace se = mirl::session;

namespace {

// The registered project's folder as stored; whether it exists is the
// session operation's to find out.
std::expected<fs::path, std::string> project_root(Call& c) {
  // Two lookups can fail here, the registry folder and the project in it; callers return either
  // text unchanged.
  auto folder = registry_folder(c);
  if (!folder) return std::unexpected(folder.error());
  return workspace::find_registered_project(*folder, c.string("projectId"));
}

using detail::Field;
using detail::RecordShape;
using Msg = std::optional<std::string>;

// The field's reader keeps a reference to out, so the vector must outlive the Field and the shape
// holding it.
Field validation_field(std::vector<se::ValidationEntry>& out) {
  return Field{"validation", true, false, [&out](const json::Value& v) -> Msg {
                 if (!v.is_array()) return json::invalid_type(v, "a sequence");
                 out.clear();
                 for (const auto& e : v.as_array()) {
                   auto entry = parse_validation_entry(e);
                   // The first bad row ends the read: if the second of three fails, out holds one
                   // entry and the third is not looked at. parse_session_finish_input then returns
                   // the error and drops the partial list.
                   if (!entry) return entry.error();
                   out.push_back(std::move(*entry));
                 }
                 return std::nullopt;
               }};
}

Reply reply_session(Result<se::WorkSession> r) {
  return reply_with(core_error_text(std::move(r)), se::serialize_work_session);
}

}  // namespace

std::expected<se::ValidationEntry, std::string> parse_validation_entry(const json::Value& value) {
  se::ValidationEntry out;
  // The fields write straight into out, which is returned only when the whole record was read.
  RecordShape shape{{detail::text_field("command", out.command), detail::text_field("result", out.result),
                     detail::text_field("evidence", out.evidence)},
                    false,
                    "struct ValidationEntry with 3 elements",
                    "fewer elements in array"};
  if (auto err = detail::read_plain_record(value, shape, "ValidationEntry")) return std::unexpected(std::move(*err));
  return out;
}

std::expected<se::SessionFinishInput, std::string> parse_session_finish_input(const json::Value& value) {
  se::SessionFinishInput out;
  Field task_ids = detail::text_list_field("task_ids", out.task_ids);
  // With these two settings an array of six values is enough: it fills completed to
  // context_for_next in the order listed below and leaves task_ids empty.
  task_ids.required = false;  // an empty list when left out
  task_ids.array_default = true;
  RecordShape shape{{detail::text_list_field("completed", out.completed),
                     detail::text_list_field("decisions", out.decisions), validation_field(out.validation),
                     detail::text_list_field("unresolved", out.unresolved),
                     detail::text_list_field("next_actions", out.next_actions),
                     detail::text_field("context_for_next", out.context_for_next), std::move(task_ids)},
                    false,
                    "struct SessionFinishInput with 7 elements",
                    "fewer elements in array"};
  if (auto err = detail::read_plain_record(value, shape, "SessionFinishInput")) {
    return std::unexpected(std::move(*err));
  }
  return out;
}

void route_session_commands(Dispatcher& d, std::shared_ptr<const Clock> clock) {
  // Begin, finish and interrupt share this clock and dereference it unchecked, so a null one is
  // replaced first.
  if (!clock) clock = std::make_shared<SystemClock>();
  d.set_record_reader(RecordKind::SessionFinishInput, [](const json::Value& v) -> std::expected<std::any, std::string> {
    auto r = parse_session_finish_input(v);
    if (!r) return std::unexpected(std::move(r.error()));
    // The any must hold exactly a SessionFinishInput, the type session_finish asks for with
    // c.record.
    return std::any(std::move(*r));
  });

  d.route("session_list", [](Call& c) -> Reply {
    auto root = project_root(c);
    if (!root) return std::unexpected(root.error());
    return reply_with(core_error_text(se::list_sessions(*root)),
                      [](json::Writer& w, const std::vector<se::WorkSession>& all) {
                        // An empty list still answers an array, [].
                        w.begin_array();
                        for (const auto& s : all) se::serialize_work_session(w, s);
                        w.end_array();
                      });
  });
  d.route("session_begin", [clock](Call& c) -> Reply {
    auto root = project_root(c);
    if (!root) return std::unexpected(root.error());
    return reply_session(se::begin_session(*root, c.string("goal"), *clock));
  });
  d.route("session_finish", [clock](Call& c) -> Reply {
    auto root = project_root(c);
    if (!root) return std::unexpected(root.error());
    return reply_session(se::finish_session(*root, c.record<se::SessionFinishInput>("input"), *clock));
  });
  d.route("session_interrupt", [clock](Call& c) -> Reply {
    auto root = project_root(c);
    if (!root) return std::unexpected(root.error());
    return reply_session(se::interrupt_session(*root, *clock));
  });
  d.route("session_resume", [](Call& c) -> Reply {
    auto root = project_root(c);
    if (!root) return std::unexpected(root.error());
    return reply_with(core_error_text(se::resume_session(*root)), se::serialize_session_resume);
  });
}

}  // namespace mirl::desktop::commands
