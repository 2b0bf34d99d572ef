/*
 * Connects the agent feed's commands to the functions that do the work. Each handler reads its
 * arguments, passes them with the application state to one feed function, and lets a reply helper
 * turn the result or the error text into the answer. The handlers keep no state of their own.
 */
#include "commands/ai_commands.hpp"

#include "ai_tasks.hpp"
#include "commands/ai_json.hpp"
#include "commands/board_json.hpp"
#include "lib/states.hpp"
#include "project_service.hpp"

namespace mirl::desktop::commands {

namespace {

AppState& app_of(Call& call) { return call.state<AppState>(StateKind::App); }

Reply ai_list(Call& call) {
  return reply_with(list_ai_sessions(app_of(call), call.opt_string("workspace")),
                    [](json::Writer& w, const AiFeedListing& l) { serialize_ai_feed_listing(w, l); });
}

// The digest is optional and is passed on as given; whether it is needed is decided in
// acknowledge_ai_session, not here.
Reply ai_ack(Call& call) {
  return reply_with_ai_record(acknowledge_ai_session(app_of(call), call.string("source"), call.string("session"),
                                                     call.opt_string("confirmDigest")));
}

Reply ai_link(Call& call) {
  return reply_with_ai_record(
      link_ai_session_to_task(app_of(call), call.string("source"), call.string("session"), call.string("taskId")));
}

Reply ai_remove(Call& call) {
  return reply_with_ai_record(remove_ai_session(app_of(call), call.string("source"), call.string("session")));
}

// Answers with more than the other handlers: the new task's id, the session's record and a board
// snapshot.
Reply ai_to_task(Call& call) {
  return reply_with_task_record(call_ai_to_task(app_of(call), call.string("source"), call.string("session"),
                                                call.opt_string("column"), call.opt_string("sourcePath"),
                                                call.opt_string("projectPath")));
}

}  // namespace

void route_ai_commands(Dispatcher& dispatcher) {
  dispatcher.route("ai_list", ai_list);
  dispatcher.route("ai_ack", ai_ack);
  dispatcher.route("ai_link", ai_link);
  dispatcher.route("ai_remove", ai_remove);
  dispatcher.route("ai_to_task", ai_to_task);
}

}  // namespace mirl::desktop::commands
