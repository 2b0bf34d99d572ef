/*
 * Runs a synchronisation for the reading commands and passes on a request to cancel it. A run
 * needs the reading store and a token, taken from the call or else from the token source, and
 * answers a serialised report; a mutex-guarded fault text can make it throw instead.
 */
#include "commands/sync_commands.hpp"

#include <mutex>
#include <stdexcept>

#include "lib/startup.hpp"
#include "lib/states.hpp"
#include "sync/run.hpp"

namespace mirl::desktop::commands {

namespace {

std::mutex g_fault_mutex;
std::optional<std::string> g_fault;

}  // namespace

void set_sync_job_fault(std::optional<std::string> what) {
  std::lock_guard lock(g_fault_mutex);
  g_fault = std::move(what);
}

Reply reading_sync_now(Call& call, sync::SyncTokenSource& tokens) {
  {
    // The inner scope frees the mutex before the run, so set_sync_job_fault does not wait for a
    // sync to end.
    std::lock_guard lock(g_fault_mutex);
    if (g_fault) throw std::runtime_error(*g_fault);
  }
  const auto& reading = call.state<ReadingState>(StateKind::Reading);
  if (!reading.store) return std::unexpected(std::string(kReadingUnavailable));
  std::optional<std::string> token = call.opt_string("token");
  if (!token) {
    auto kept = tokens.sync_token();
    // No token kept, or the store failing: the page asks for one.
    if (!kept || !*kept) return std::unexpected(std::string(kSyncNeedsServer));
    token = std::move(**kept);
  }
  auto outcome = sync::run_sync(call.handle(), *reading.store, call.string("base"), *token);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return sync::serialize_sync_report(*outcome);
}

Reply reading_sync_cancel(Call&) {
  sync::request_sync_cancel();
  return std::string("true");
}

}  // namespace mirl::desktop::commands
