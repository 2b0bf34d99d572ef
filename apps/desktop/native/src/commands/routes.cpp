#include "commands/routes.hpp"

#include "commands/history_commands.hpp"

namespace mirl::desktop::commands {

void route_commands(Dispatcher& dispatcher) {
  // The command families route here as they land.
  route_history_commands(dispatcher);
}

}  // namespace mirl::desktop::commands
