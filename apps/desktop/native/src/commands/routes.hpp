#pragma once
// Where each family of commands routes its handlers into the dispatcher.

#include <memory>

#include "commands/dispatcher.hpp"
#include "sync/token_source.hpp"

namespace mirl::desktop::commands {

// Routes every handler built so far. Commands of the index that are not
// routed answer "Command {name} not found".
void route_commands(Dispatcher& dispatcher);

// reading_sync_now and reading_sync_cancel; a call without a token reads it
// from `tokens`.
void route_sync_commands(Dispatcher& dispatcher, std::shared_ptr<sync::SyncTokenSource> tokens);

// reading_sync_watch_stop and reading_sync_watch_status.
void route_sync_watch_commands(Dispatcher& dispatcher);

// reading_sync_watch_start; a call without a token reads it from `tokens`.
void route_sync_watch_start(Dispatcher& dispatcher, std::shared_ptr<sync::SyncTokenSource> tokens);

}  // namespace mirl::desktop::commands
