/*
 * Keeps one process-wide set of hooks behind a mutex that setters and readers both take. Readers
 * get copies, so a snapshot from current() is unaffected by later changes.
 */
#include "http/test_hooks.hpp"

#include <mutex>
#include <utility>

namespace mirl::http::test_hooks {
namespace {

std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}

Hooks& hooks() {
  static Hooks h;
  return h;
}

}  // namespace

void set_resolve_overrides(std::vector<std::string> entries) {
  std::lock_guard lock(hooks_mutex());
  hooks().resolve = std::move(entries);
}

void allow_loopback_port(std::uint16_t port) {
  std::lock_guard lock(hooks_mutex());
  hooks().loopback_ports.push_back(port);
}

void set_time_limit(std::optional<std::chrono::milliseconds> limit) {
  std::lock_guard lock(hooks_mutex());
  hooks().time_limit = limit;
}

void set_steady_clock(SteadyClock clock) {
  std::lock_guard lock(hooks_mutex());
  hooks().clock = std::move(clock);
}

void reset() {
  std::lock_guard lock(hooks_mutex());
  hooks() = Hooks{};
}

Hooks current() {
  std::lock_guard lock(hooks_mutex());
  return hooks();
}

std::chrono::steady_clock::time_point now() {
  SteadyClock clock;
  {
    // The clock is copied under the lock but called after its release, so a clock that calls back
    // into these hooks does not deadlock on the non-recursive mutex.
    std::lock_guard lock(hooks_mutex());
    clock = hooks().clock;
  }
  return clock ? clock() : std::chrono::steady_clock::now();
}

}  // namespace mirl::http::test_hooks
