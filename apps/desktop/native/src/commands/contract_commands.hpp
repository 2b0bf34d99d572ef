#pragma once
// The project contract check and the alignment prompt for an AI agent.

#include <string_view>

#include "commands/dispatcher.hpp"

namespace mirl::desktop::commands {

// The prompt's bytes, as handed out.
std::string_view alignment_prompt_text();

void route_contract_commands(Dispatcher& dispatcher);

}  // namespace mirl::desktop::commands
