#pragma once
// The agent feed's commands: list, acknowledge, link, hide, and make a task.

#include "commands/dispatcher.hpp"

namespace mirl::desktop::commands {

void route_ai_commands(Dispatcher& dispatcher);

}  // namespace mirl::desktop::commands
