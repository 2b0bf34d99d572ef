/*
 * Binds the five capture commands to one shared capture service. Each handler takes its arguments
 * and the reading state from the call, runs the service, and turns the outcome into JSON text or
 * an error message. Append builds its reply by hand because it has a partial success to report;
 * the others hand their result straight to a reply function.
 */
#include "commands/capture_commands.hpp"

#include <iostream>

#include "ai_tasks.hpp"
#include "commands/board_json.hpp"
#include "commands/capture_json.hpp"
#include "lib/states.hpp"

namespace mirl::desktop::commands {

namespace {

ReadingState& reading_of(Call& call) { return call.state<ReadingState>(StateKind::Reading); }

}  // namespace

// Each handler holds its own copy of the shared pointer, so the service lives as long as any of
// these routes.
void route_capture_commands(Dispatcher& dispatcher, std::shared_ptr<CaptureService> captures) {
  dispatcher.route("capture_list", [captures](Call& call) -> Reply {
    return reply_with_capture_list(captures->run_capture_list(reading_of(call)));
  });
  dispatcher.route("capture_append", [captures](Call& call) -> Reply {
    auto appended = captures->run_capture_append(reading_of(call), call.string("text"));
    // Only this failure rejects the call; from here on the note exists and the reply is a success.
    if (!appended) return std::unexpected(std::move(appended.error()));
    // The note is stored: an unreadable list must not read as a failure, or
    // a retry would store it twice.
    CaptureList list;
    if (appended->captures) {
      list = std::move(*appended->captures);
    } else {
      std::cerr << "capture list unavailable: " << appended->captures.error() << '\n';
      // The substitute list holds just the new note, so "captures" then has one element whatever
      // else is stored.
      list.push_back(appended->capture);
    }
    std::string out;
    json::Writer w(out);
    serialize_capture_append_result(w, appended->capture, list);
    return out;
  });
  dispatcher.route("capture_delete", [captures](Call& call) -> Reply {
    return reply_with_capture_list(captures->run_capture_delete(reading_of(call), call.string("id")));
  });
  dispatcher.route("capture_triage", [captures](Call& call) -> Reply {
    return reply_with_triage_result(triage_capture(*captures, reading_of(call), call.state<AppState>(StateKind::App),
                                                   call.string("id"), call.opt_string("column"),
                                                   call.opt_string("sourcePath"), call.opt_string("projectPath")));
  });
  dispatcher.route("capture_migrate_inbox", [captures](Call& call) -> Reply {
    return reply_with(captures->run_capture_migrate_inbox(reading_of(call)),
                      [](json::Writer& w, const InboxMigration& m) { serialize_inbox_migration(w, m); });
  });
}

}  // namespace mirl::desktop::commands
