#include "commands/auth_commands.hpp"

namespace mirl::desktop::commands {

Reply reply_with_auth_status(std::expected<auth::AuthStatus, std::string> status) {
  if (!status) return std::unexpected(std::move(status.error()));
  return auth::serialize_auth_status(*status);
}

Reply auth_status(Call& call) {
  return reply_with_auth_status(auth::auth_status_snapshot(call.state<auth::AuthState>(StateKind::Auth)));
}

void route_auth_commands(Dispatcher& dispatcher) { dispatcher.route("auth_status", auth_status); }

}  // namespace mirl::desktop::commands
