#pragma once
// A registered project's indexed documents: scan and list.

#include "commands/dispatcher.hpp"

namespace mirl::desktop::commands {

void route_knowledge_commands(Dispatcher& dispatcher);

}  // namespace mirl::desktop::commands
