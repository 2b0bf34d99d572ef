#pragma once
// A registered project's indexed documents: scan, list, search, read and
// confirm a type.

#include "commands/dispatcher.hpp"

namespace mirl::desktop::commands {

void route_knowledge_commands(Dispatcher& dispatcher);

}  // namespace mirl::desktop::commands
