/*
 * Binds command names to the functions that do the work: each handler takes its argument from the
 * call, runs the function on a port and turns the outcome into a reply. The handlers hold their
 * own shared_ptr copies, so a port lives at least as long as the routes that use it.
 */
#include "platform/open_routes.hpp"

#include "platform/open_commands.hpp"

#include "mirl/json.hpp"

namespace mirl::desktop::platform {
namespace {

// Commands with nothing to return still answer with JSON, the text null; a failure's message is
// moved on unchanged.
commands::Reply null_or_error(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::string("null");
}

}  // namespace

void route_open_commands(commands::Dispatcher& dispatcher, std::shared_ptr<OpenerPort> opener,
                         std::shared_ptr<WindowPort> windows) {
  dispatcher.route("open_external", [opener](commands::Call& call) {
    return null_or_error(open_external(*opener, call.string("url")));
  });
  dispatcher.route("open_exported_file", [opener](commands::Call& call) {
    return null_or_error(open_exported_file(*opener, call.string("path")));
  });
  dispatcher.route("open_exported_dir", [opener](commands::Call& call) {
    return null_or_error(open_exported_dir(*opener, call.string("path")));
  });
  dispatcher.route("open_session_window", [windows](commands::Call& call) {
    return null_or_error(open_session_window(*windows, call.string("url")));
  });
}

void route_clipboard_commands(commands::Dispatcher& dispatcher, std::shared_ptr<ClipboardPort> clipboard) {
  dispatcher.route("reading_clipboard_text", [clipboard](commands::Call&) -> commands::Reply {
    auto text = clipboard->read_text();
    // No text is an ordinary answer here, so the page gets null and not an error.
    if (!text) return std::string("null");
    std::string out;
    // The text goes out as a JSON string literal, since a reply is JSON text and not raw
    // characters.
    json::write_string(out, *text);
    return out;
  });
  dispatcher.route("clipboard_write_text", [clipboard](commands::Call& call) {
    return null_or_error(clipboard_write_text(*clipboard, call.string("text")));
  });
}

}  // namespace mirl::desktop::platform
