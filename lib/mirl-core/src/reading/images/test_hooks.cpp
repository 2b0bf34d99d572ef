/*
 * Waits for a given time, by sleeping or by calling a function put in its place; one mutex guards
 * that single stored function.
 */
#include "reading/images/test_hooks.hpp"

#include <mutex>
#include <thread>
#include <utility>

namespace mirl::reading::image_test_hooks {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

Pause& installed() {
  static Pause p;
  return p;
}

}  // namespace

void set_pause(Pause pause) {
  const std::lock_guard lock(hook_mutex());
  installed() = std::move(pause);
}

void reset() { set_pause({}); }

void pause(std::chrono::milliseconds duration) {
  Pause p;
  {
    // Copied under the lock but called after it, so the function may itself call set_pause without
    // a deadlock.
    const std::lock_guard lock(hook_mutex());
    p = installed();
  }
  if (p) {
    p(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

}  // namespace mirl::reading::image_test_hooks
