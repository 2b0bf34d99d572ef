#pragma once
// The managed states and the desktop handle that commands, watcher threads and
// the set-up hook reach the running application through.

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mirl::desktop::commands {

// The five managed states, looked up by their type.
enum class StateKind : std::uint8_t { App, Reading, Workspace, SyncWatch, Auth };
inline constexpr std::size_t kStateKindCount = 5;

// The table of managed states. Filled once at start-up, read-only afterwards.
class StateRegistry {
 public:
  template <class T>
  void manage(StateKind kind, std::shared_ptr<T> state) {
    slots_[static_cast<std::size_t>(kind)] = std::move(state);
  }
  bool has(StateKind kind) const { return slots_[static_cast<std::size_t>(kind)] != nullptr; }
  // nullptr when not managed; the caller names the type it was managed with.
  template <class T>
  std::shared_ptr<T> get(StateKind kind) const {
    return std::static_pointer_cast<T>(slots_[static_cast<std::size_t>(kind)]);
  }

 private:
  std::array<std::shared_ptr<void>, kStateKindCount> slots_{};
};

struct Event {
  std::string name;
  std::string payload_json;
  // Raised before the page can listen (at set-up): held until a window
  // listens for it, then delivered once.
  bool until_listened = false;
};

// Where raised events go. `emit` only queues and returns: it never waits for
// a window or the page.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(Event event) = 0;
};

// The sink the shell drains on its own loop.
class EventQueue : public EventSink {
 public:
  void emit(Event event) override;
  std::optional<Event> try_pop();
  // Waits up to `timeout` for an event.
  std::optional<Event> wait_pop(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_;
};

class DesktopHandle {
 public:
  DesktopHandle(std::shared_ptr<StateRegistry> states, std::shared_ptr<EventSink> events)
      : states_(std::move(states)), events_(std::move(events)) {}

  void emit(std::string_view name, std::string payload_json) const;
  // For set-up: the event waits for the first window that listens for it.
  void emit_when_listened(std::string_view name, std::string payload_json) const;
  const StateRegistry& states() const { return *states_; }
  const std::shared_ptr<StateRegistry>& state_registry() const { return states_; }

 private:
  std::shared_ptr<StateRegistry> states_;
  std::shared_ptr<EventSink> events_;
};

}  // namespace mirl::desktop::commands
