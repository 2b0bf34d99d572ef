#pragma once
// The watch commands: start, stop and status. Each answers the status lock's
// own message once that lock is poisoned.

#include <string_view>

#include "commands/dispatcher.hpp"
#include "sync/token_source.hpp"

namespace mirl::desktop::sync_watch {

inline constexpr std::string_view kWatchThreadFailed = "无法启动同步线程：";

// Cleans the base and the token (from `tokens` when the call has none),
// refuses plain http off this machine, then moves the generation on, stores
// and sends {connecting, 0, none} and lets a new stream thread go.
commands::Reply reading_sync_watch_start(commands::Call& call, sync::SyncTokenSource& tokens);

// Moves the generation on, so a running stream thread ends at its next
// check, and stores {idle, 0, none} without an event.
commands::Reply reading_sync_watch_stop(commands::Call& call);

// The stored status, sent nowhere.
commands::Reply reading_sync_watch_status(commands::Call& call);

}  // namespace mirl::desktop::sync_watch
