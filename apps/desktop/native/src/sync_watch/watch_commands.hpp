#pragma once
// The watch commands: stop and status. Each answers the status lock's own
// message once that lock is poisoned.

#include "commands/dispatcher.hpp"

namespace mirl::desktop::sync_watch {

// Moves the generation on, so a running stream thread ends at its next
// check, and stores {idle, 0, none} without an event.
commands::Reply reading_sync_watch_stop(commands::Call& call);

// The stored status, sent nowhere.
commands::Reply reading_sync_watch_status(commands::Call& call);

}  // namespace mirl::desktop::sync_watch
