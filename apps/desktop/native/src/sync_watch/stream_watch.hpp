#pragma once
// The stream thread: one long GET of "{base}/stream" at a time, a run when
// the link comes up and per change notice, back-off between attempts. It
// ends by itself once the watch generation has moved past its own.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/desktop_handle.hpp"
#include "lib/states.hpp"
#include "mirl/http.hpp"
#include "sync_watch/stream_lines.hpp"

namespace mirl::desktop::sync_watch {

inline constexpr char kWatchThreadName[] = "mirl-sync-watch";

using SyncRunner = std::function<void(const commands::DesktopHandle&, std::string_view base, std::string_view token)>;

// What one watch thread owns. The last three are for tests.
struct WatchInputs {
  commands::DesktopHandle handle;
  std::shared_ptr<SyncWatchState> state;
  std::string base;   // cleaned, never empty
  std::string token;  // cleaned, never empty
  std::uint64_t generation = 0;
  WatchClock clock = WatchClock::real();
  // The stream client; empty: stream_client().
  std::function<std::expected<http::Client, http::Error>()> make_client;
  // One synchronisation on this thread; empty: run_watch_sync.
  SyncRunner run;
  // Told of every line once it has been acted on.
  std::function<void(LineStep)> on_line;
};

// The user's own server: any address; 10 s to connect, 30 s for the head
// and for each read.
std::expected<http::Client, http::Error> stream_client();
http::StreamLimits stream_limits();

// The thread's body; returns when the generation has moved on, or at once
// after {offline, 60, …} when the client cannot be built.
void watch_sync_stream(WatchInputs inputs);

// Runs it on a detached thread named "mirl-sync-watch"; the system's text
// when the thread cannot be created.
std::expected<void, std::string> start_watch_thread(WatchInputs inputs);

// Watch threads started and not yet ended, in this process.
int live_watch_threads();

}  // namespace mirl::desktop::sync_watch
