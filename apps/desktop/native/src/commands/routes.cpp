#include "commands/routes.hpp"

#include "commands/project_commands.hpp"

namespace mirl::desktop::commands {

void route_commands(Dispatcher& dispatcher) { route_project_commands(dispatcher); }

}  // namespace mirl::desktop::commands
