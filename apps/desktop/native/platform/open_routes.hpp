#pragma once
// Routes the opening and session-window commands into the dispatcher, over
// the ports the program (or a test) hands in.

#include "commands/dispatcher.hpp"
#include "platform/ports.hpp"

#include <memory>

namespace mirl::desktop::platform {

void route_open_commands(commands::Dispatcher& dispatcher, std::shared_ptr<OpenerPort> opener,
                         std::shared_ptr<WindowPort> windows);

}  // namespace mirl::desktop::platform
