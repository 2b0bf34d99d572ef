/*
 * Binds the account commands to the auth functions, with the refresh job and the browser opener
 * passed in by the caller. The three handlers get a status or an error text and answer through
 * reply_with_auth_status.
 */
#include "commands/auth_commands.hpp"

#include "auth/refresh.hpp"

namespace mirl::desktop::commands {

Reply reply_with_auth_status(std::expected<auth::AuthStatus, std::string> status) {
  if (!status) return std::unexpected(std::move(status.error()));
  return auth::serialize_auth_status(*status);
}

Reply auth_status(Call& call) {
  return reply_with_auth_status(auth::auth_status_snapshot(call.state<auth::AuthState>(StateKind::Auth)));
}

void route_auth_commands(Dispatcher& dispatcher, RefreshJob refresh) {
  dispatcher.route("auth_status", auth_status);
  // Must happen before the job is moved into the handler, since calling an empty std::function
  // throws.
  if (!refresh) refresh = auth::refresh_token;
  // Spawned by its row: the refresh blocks on the network.
  dispatcher.route("auth_refresh",
                   [refresh = std::move(refresh)](Call& call) { return reply_with_auth_status(refresh(call.handle())); });
}

void route_login_command(Dispatcher& dispatcher, auth::OpenBrowser open_browser, auth::LoopbackOptions options) {
  // The opener and options are kept by value in the handler, so they outlast this call and serve
  // repeated sign-ins.
  dispatcher.route("auth_start_login", [open_browser = std::move(open_browser), options = std::move(options)](Call& call) {
    return reply_with_auth_status(auth::begin_loopback_login(call.handle(), open_browser, options));
  });
}

}  // namespace mirl::desktop::commands
