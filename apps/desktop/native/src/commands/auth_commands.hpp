#pragma once
// The account's commands.

#include <expected>
#include <string>

#include "auth/state.hpp"
#include "commands/dispatcher.hpp"

namespace mirl::desktop::commands {

// Resolves with the status JSON or rejects with the error text.
Reply reply_with_auth_status(std::expected<auth::AuthStatus, std::string> status);

Reply auth_status(Call& call);

void route_auth_commands(Dispatcher& dispatcher);

}  // namespace mirl::desktop::commands
