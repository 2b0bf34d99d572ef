/*
 * Queues events under a mutex for a consumer that either polls or waits with a time limit, oldest
 * first. The handle forwards to its sink and drops the event when it has none.
 */
#include "commands/desktop_handle.hpp"

namespace mirl::desktop::commands {

void EventQueue::emit(Event event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Notified after the lock is released, so the woken thread does not at once block on the mutex.
  ready_.notify_one();
}

std::optional<Event> EventQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

std::optional<Event> EventQueue::wait_pop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wake-ups and returns at once if an event is already
  // queued.
  if (!ready_.wait_for(lock, timeout, [&] { return !events_.empty(); })) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

void DesktopHandle::emit(std::string_view name, std::string payload_json) const {
  if (events_) events_->emit(Event{std::string(name), std::move(payload_json), false});
}

void DesktopHandle::emit_when_listened(std::string_view name, std::string payload_json) const {
  if (events_) events_->emit(Event{std::string(name), std::move(payload_json), true});
}

}  // namespace mirl::desktop::commands
