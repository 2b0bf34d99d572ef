/*
 * Registers command handlers on a dispatcher that the caller owns, in groups the caller picks by
 * calling one function or another. The general group passes the dispatcher on to each family's own
 * routing function, while the sync groups bind names to handlers here. Routing the start of a sync
 * also takes a token source, which the general group does not.
 */
#include "commands/routes.hpp"

#include "commands/ai_commands.hpp"
#include "commands/auth_commands.hpp"
#include "commands/contract_commands.hpp"
#include "commands/history_commands.hpp"
#include "commands/knowledge_commands.hpp"
#include "commands/adoption_commands.hpp"
#include "commands/profile_commands.hpp"
#include "commands/project_commands.hpp"
#include "commands/session_commands.hpp"
#include "commands/sync_commands.hpp"
#include "commands/workspace_commands.hpp"
#include "reading/async_commands.hpp"
#include "reading/export_command.hpp"
#include "sync_watch/watch_commands.hpp"

namespace mirl::desktop::commands {

void route_commands(Dispatcher& dispatcher) {
  // The command families route here as they land.
  route_history_commands(dispatcher);
  route_project_commands(dispatcher);
  route_adoption_commands(dispatcher);
  route_auth_commands(dispatcher);
  route_ai_commands(dispatcher);
  route_workspace_commands(dispatcher);
  route_profile_commands(dispatcher);
  route_knowledge_commands(dispatcher);
  route_session_commands(dispatcher);
  route_contract_commands(dispatcher);
  reading_export::route_reading_export_commands(dispatcher);
  reading_jobs::route_reading_job_commands(dispatcher);
}

void route_sync_commands(Dispatcher& dispatcher, std::shared_ptr<sync::SyncTokenSource> tokens) {
  // The handler below dereferences tokens without a check, so a null source is replaced here.
  if (!tokens) tokens = std::make_shared<sync::NoSyncTokenSource>();
  // The lambda's own shared_ptr copy keeps the source alive for as long as the handler is.
  dispatcher.route("reading_sync_now", [tokens](Call& call) { return reading_sync_now(call, *tokens); });
  dispatcher.route("reading_sync_cancel", reading_sync_cancel);
}

void route_sync_watch_commands(Dispatcher& dispatcher) {
  dispatcher.route("reading_sync_watch_stop", sync_watch::reading_sync_watch_stop);
  dispatcher.route("reading_sync_watch_status", sync_watch::reading_sync_watch_status);
}

}  // namespace mirl::desktop::commands
