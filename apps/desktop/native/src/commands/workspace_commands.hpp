#pragma once
// The workspace registry's commands: workspaces, registered projects and
// opening one of them as the current project.

#include <expected>
#include <filesystem>
#include <string>

#include "commands/dispatcher.hpp"
#include "lib/states.hpp"
#include "mirl/error.hpp"

namespace mirl::desktop::commands {

// The registry folder of a call's WorkspaceState, or the unavailable text.
std::expected<std::filesystem::path, std::string> registry_folder(Call& call);

// "null" for a core operation without a result, else its error text.
Reply reply_null(Result<void> done);

void route_workspace_commands(Dispatcher& dispatcher);

}  // namespace mirl::desktop::commands
