/*
 * Two lists sit behind one mutex: queue_ waits for drain(), and held_ keeps events that no window
 * listened for when they were raised. listen() records the (window, event) pair and moves matching
 * held events to the queue in the same locked step, so an emit on another thread cannot slip
 * between the two. Methods that queue copy the wake callback under the lock and call it after
 * release.
 */
#include "platform/event_hub.hpp"

#include <algorithm>

namespace mirl::desktop::platform {

void EventHub::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

// Queues under mu_; the main loop needs waking only when the queue was empty.
std::function<void()> EventHub::enqueue_locked(QueuedEvent event) {
  const bool was_empty = queue_.empty();
  queue_.push_back(std::move(event));
  return was_empty ? wake_ : std::function<void()>{};
}

void EventHub::emit(std::string name, std::string payload_json) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    wake = enqueue_locked({std::move(name), std::move(payload_json)});
  }
  // Runs with mu_ released: the mutex is not recursive, so a callback that came back into drain()
  // or emit() would deadlock under the lock.
  if (wake) wake();
}

void EventHub::emit_when_listened(std::string name, std::string payload_json) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    // The set is ordered by window first, so finding an event by name takes a scan of the pairs.
    const bool heard = std::ranges::any_of(pairs_, [&](const auto& p) { return p.second == name; });
    if (!heard) {
      held_.push_back({std::move(name), std::move(payload_json)});
      return;
    }
    wake = enqueue_locked({std::move(name), std::move(payload_json)});
  }
  if (wake) wake();
}

std::vector<QueuedEvent> EventHub::drain() {
  std::lock_guard lock(mu_);
  return std::exchange(queue_, {});
}

void EventHub::listen(const std::string& label, const std::string& event) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    pairs_.emplace(label, event);
    // Held events of this name go out now, in the order they were raised.
    std::vector<QueuedEvent> still_held;
    for (auto& e : held_) {
      if (e.name != event) {
        still_held.push_back(std::move(e));
      } else if (auto w = enqueue_locked(std::move(e))) {
        wake = std::move(w);
      }
    }
    held_ = std::move(still_held);
  }
  if (wake) wake();
}

void EventHub::unlisten(const std::string& label, const std::string& event) {
  std::lock_guard lock(mu_);
  pairs_.erase({label, event});
}

void EventHub::forget_window(const std::string& label) {
  std::lock_guard lock(mu_);
  std::erase_if(pairs_, [&](const auto& p) { return p.first == label; });
}

bool EventHub::listening(const std::string& label, const std::string& event) const {
  std::lock_guard lock(mu_);
  return pairs_.contains({label, event});
}

std::vector<std::string> EventHub::listeners(const std::string& event) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [label, e] : pairs_) {
    if (e == event) out.push_back(label);
  }
  return out;
}

}  // namespace mirl::desktop::platform
