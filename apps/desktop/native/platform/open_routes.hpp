#pragma once
// Routes the opening, session-window and clipboard commands into the dispatcher, over
// the ports the program (or a test) hands in.

#include "commands/dispatcher.hpp"
#include "platform/clipboard.hpp"
#include "platform/ports.hpp"

#include <memory>

namespace mirl::desktop::platform {

void route_open_commands(commands::Dispatcher& dispatcher, std::shared_ptr<OpenerPort> opener,
                         std::shared_ptr<WindowPort> windows);

// `reading_clipboard_text` (the text, or null for anything else) and
// `clipboard_write_text`, over the given clipboard.
void route_clipboard_commands(commands::Dispatcher& dispatcher, std::shared_ptr<ClipboardPort> clipboard);

}  // namespace mirl::desktop::platform
