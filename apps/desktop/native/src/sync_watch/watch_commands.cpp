#include "sync_watch/watch_commands.hpp"

#include "lib/states.hpp"
#include "sync_watch/link_status.hpp"

namespace mirl::desktop::sync_watch {

commands::Reply reading_sync_watch_stop(commands::Call& call) {
  auto& watch = call.state<SyncWatchState>(commands::StateKind::SyncWatch);
  watch.generation.fetch_add(1);
  auto guard = watch.status.lock();
  if (!guard) return std::unexpected(guard.error());
  **guard = SyncLinkStatus{};
  return std::string("null");
}

commands::Reply reading_sync_watch_status(commands::Call& call) {
  auto& watch = call.state<SyncWatchState>(commands::StateKind::SyncWatch);
  auto guard = watch.status.lock();
  if (!guard) return std::unexpected(guard.error());
  return serialize_sync_status(**guard);
}

}  // namespace mirl::desktop::sync_watch
