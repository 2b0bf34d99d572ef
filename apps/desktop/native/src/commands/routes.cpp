#include "commands/routes.hpp"

namespace mirl::desktop::commands {

void route_commands(Dispatcher& dispatcher) {
  (void)dispatcher;  // the command families route here as they land
}

}  // namespace mirl::desktop::commands
