#pragma once
// The account's commands.

#include <expected>
#include <functional>
#include <string>

#include "auth/loopback.hpp"
#include "auth/state.hpp"
#include "commands/dispatcher.hpp"

namespace mirl::desktop::commands {

// Resolves with the status JSON or rejects with the error text.
Reply reply_with_auth_status(std::expected<auth::AuthStatus, std::string> status);

Reply auth_status(Call& call);

// What auth_refresh runs; tests give their own.
using RefreshJob = std::function<std::expected<auth::AuthStatus, std::string>(const DesktopHandle&)>;

void route_auth_commands(Dispatcher& dispatcher, RefreshJob refresh = {});

// auth_start_login, opening the sign-in page through `open_browser`.
void route_login_command(Dispatcher& dispatcher, auth::OpenBrowser open_browser, auth::LoopbackOptions options = {});

}  // namespace mirl::desktop::commands
