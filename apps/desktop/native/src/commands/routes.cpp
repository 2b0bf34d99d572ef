#include "commands/routes.hpp"

#include "commands/adoption_commands.hpp"
#include "commands/project_commands.hpp"

namespace mirl::desktop::commands {

void route_commands(Dispatcher& dispatcher) {
  route_project_commands(dispatcher);
  route_adoption_commands(dispatcher);
}

}  // namespace mirl::desktop::commands
