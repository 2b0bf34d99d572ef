/*
 * Handles the requests to start, stop and query the sync watch. They meet the stream thread
 * through shared state: a generation counter, which ends older threads by moving past theirs, and
 * a locked status. Start settles base and token before touching either, so a refused call leaves a
 * running watch alone.
 */
#include "sync_watch/watch_commands.hpp"

#include "commands/sync_commands.hpp"
#include "lib/states.hpp"
#include "sync/base_check.hpp"
#include "sync/run.hpp"
#include "sync_watch/link_status.hpp"
#include "sync_watch/stream_watch.hpp"
#include "util/text.hpp"

namespace mirl::desktop::sync_watch {

commands::Reply reading_sync_watch_start(commands::Call& call, sync::SyncTokenSource& tokens) {
  const std::string base = sync::normalise_base(call.string("base"));
  const auto refuse = [] { return std::unexpected(std::string(commands::kSyncNeedsServer)); };
  if (base.empty()) return refuse();
  std::optional<std::string> given = call.opt_string("token");
  // Only a missing token falls back to the kept one; an empty or blank one is refused below.
  if (!given) {
    auto kept = tokens.sync_token();
    // No token kept, or the store failing: the page asks for one.
    if (!kept || !*kept) return refuse();
    given = std::move(**kept);
  }
  const std::string token(text::trim_white_space(*given));
  if (token.empty()) return refuse();
  // The token must not cross the network in the clear; nothing changes.
  if (auto refused = sync::check_sync_base(base)) return std::unexpected(std::move(*refused));

  auto watch = call.state_ptr<SyncWatchState>(commands::StateKind::SyncWatch);
  // fetch_add gives the old value: from 3, the new thread gets 4 and the one holding 3 ends at its
  // next check.
  const std::uint64_t generation = watch->generation.fetch_add(1) + 1;
  const SyncLinkStatus connecting{SyncLinkStatus::State::Connecting, 0, std::nullopt};
  {
    // Freed at the end of this block, before the event goes out and the new thread, which takes
    // the same lock, starts.
    auto guard = watch->status.lock();
    if (!guard) return std::unexpected(guard.error());
    **guard = connecting;
  }
  emit_sync_link(call.handle(), connecting);

  WatchInputs inputs{call.handle(), watch, base, token, generation, WatchClock::real(), {}, {}, {}};
  if (auto started = start_watch_thread(std::move(inputs)); !started) {
    return std::unexpected(std::string(kWatchThreadFailed) + started.error());
  }
  return std::string("null");
}

commands::Reply reading_sync_watch_stop(commands::Call& call) {
  auto& watch = call.state<SyncWatchState>(commands::StateKind::SyncWatch);
  // Moved before the lock is tried, so the thread is told to end even if the status lock is
  // poisoned.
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
