#pragma once
// Where each family of commands routes its handlers into the dispatcher.

#include "commands/dispatcher.hpp"

namespace mirl::desktop::commands {

// Routes every handler built so far. Commands of the index that are not
// routed answer "Command {name} not found".
void route_commands(Dispatcher& dispatcher);

}  // namespace mirl::desktop::commands
